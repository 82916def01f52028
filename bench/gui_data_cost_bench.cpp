// What the remote GUI costs on the wire beside what the picture would cost compressed.
// guihost runs headless on its virtual clock with --capture-gui-data and a script that
// keeps each screen up for N seconds of its animation (screen 0 from the start, screens 1
// and 2 through their navigation buttons). The capture is then read back, and per
// change cycle (the object-state batches of one drawing pass, paired by pass number):
//   request bytes: each batch as the request packet of a SetUpdateGuiObjectData call
//     would be on the wire: call path, the two BINARY in-values marshalled, the body
//     encrypted and CMAC-tagged with the example kor.conf's settings (fixed key, no
//     dynamic cipher, EnableCMAC=1, no identity item), framed by the packet writer;
//   zlib bytes: zlib level 6 of that pass's panel record, its rectangles' RGB888 pixels
//     as one stream, compressed in this run.
// Cycles go to the screen their object packets name (a cycle of images alone to the one
// before it). Per screen it prints cycles, median and total of both, the ratio
// request / zlib of the totals and of the medians (the goal is 0.1x or less; reported,
// not judged), and apart the fixed part: the system object's and the screen's elements,
// which every cycle that changes anything carries whole.
//
//   gui_data_cost_bench [--seconds N] [--out DIR] [--guihost FILE] [--cipher NAME]
//                       [--conf FILE]
//   gui_data_cost_bench --capture FILE [--cipher NAME] [--conf FILE]
// N: virtual seconds per screen (default 60). DIR: where the run's files go (default a
// new folder under $TMPDIR or /tmp); the program says where. FILE: guihost to run
// (default the one of this build). --capture reads an existing capture instead. NAME: the key's
// cipher, AES-128 (default, what korkeys makes), AES-192, AES-256, Blowfish or None. --conf: the
// kor.conf whose EnableCMAC counts (default resources/kor.conf; the dynamic cipher is refused).
// Build: bash scripts/build.sh release (or ninja -C build -j 4 gui_data_cost_bench), then
// build/bench/gui_data_cost_bench.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/objects/obj_codes.h"
#include "engine/port/port_pool.h"
#include "host/project/project_data.h"
#include "kor/src/core/kor_config.h"
#include "kor/src/core/kor_marshal.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/quillnet/kor_packet.h"
#include "kor/src/security/cipher.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/security/key_file_codec.h"
#include "kor/src/util/kor_serializer.h"
#include "remote/classes/client/zcomm_client_class.h"
#include "remote/format/zbinary.h"
#include "remote/format/zcomm_batch.h"
#include "remote/format/zcomm_capture.h"
#include "remote/format/zcomm_element.h"
#include "remote/format/zcomm_packet.h"
#include "remote/format/zcomm_screen.h"
#include "remote/format/zupobj.h"

extern char** environ;

namespace {

const char kUsage[] =
    "usage: gui_data_cost_bench [--seconds N] [--out DIR] [--guihost FILE] [--cipher NAME]\n"
    "                           [--conf FILE]\n"
    "       gui_data_cost_bench --capture FILE [--cipher NAME] [--conf FILE]\n"
    "Runs guihost headless over each screen's animation with --capture-gui-data and\n"
    "prints per screen the request bytes of the change cycles against zlib level 6 of\n"
    "the same passes' panel pixels, and the system object and screen bytes apart.\n"
    "  --seconds N     virtual seconds per screen (default 60)\n"
    "  --out DIR       folder for the run's files (default a new one under $TMPDIR)\n"
    "  --guihost FILE  the guihost to run (default this build's)\n"
    "  --capture FILE  read this capture instead of running guihost\n"
    "  --cipher NAME   AES-128 (default), AES-192, AES-256, Blowfish or None\n"
    "  --conf FILE     middleware settings (default the example kor.conf of the tree)\n";

// The client object the host calls, as in the example network.ini.
const char kClientObject[] = "guiclient.viewer";

// ---- running guihost ----

std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// A click on the centre of child 'id' of a screen; empty when the screen has none.
std::string Click(uint16_t screen, uint16_t id) {
  size_t count = 0;
  const ProjectChildEntry* table = ProjectChildTable(screen, &count);
  for (size_t k = 1; table != nullptr && k <= count; ++k) {
    const ObjectRecordHeader* r = table[k].record;
    if (r->id == id) {
      return "click " + std::to_string(r->x + r->width / 2) + " " +
             std::to_string(r->y + r->height / 2) + "\n";
    }
  }
  return "";
}

// guihost headless in dir, stdout and stderr into files there; its exit status or -1.
int RunGuihost(const std::string& guihost, const std::string& dir,
               const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(guihost.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Never a window: without DISPLAY guihost stays headless whatever else happens.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = dir + "/guihost.stdout";
  const std::string err = dir + "/guihost.stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, guihost.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// ---- the request packet ----

// Builds request packets the way a call does (call path and marshalled in-values,
// encrypted under the session key, the tag over the zero-padded plaintext, the key
// items of a fixed-key session) and answers their length.
class RequestSizer {
 public:
  bool cmac() const { return cmac_; }
  // Of the last packet built: 0 without a tag (CMAC off, or cipher "None").
  int32_t tagLength() const { return tagLength_; }

  bool Init(int32_t cipherId) {
    cmac_ = KorConfigGetInt("EnableCMAC", 1) == 1;
    if (KorConfigGetInt("DynamicCipher", 0) != 0) {
      std::fprintf(stderr, "gui_data_cost_bench: the dynamic cipher is not modelled here\n");
      return false;
    }
    if (KorCipherRegisterBuiltins() != 0) return false;
    KorSessionCipherInstallKeyProvider();
    context_.dynamic = 0;
    context_.fixed.cipherId = cipherId;
    context_.fixed.keyLength = KorKeyLengthOfCipher(cipherId);
    std::mt19937 random(12345);
    for (int32_t i = 0; i < context_.fixed.keyLength; ++i) {
      context_.fixed.key[i] = static_cast<uint8_t>(random());
    }
    return true;
  }

  // Whether the packet is one the callee takes: it parses, its tag matches, and its body
  // decrypts to the call path and the two blobs as they were.
  bool ReadsBack(const KorSerializer& packet, int32_t tagLength, const std::vector<uint8_t>& header,
                 const std::vector<uint8_t>& data) {
    KorPacketView view;
    if (KorPacketParse(packet.data, packet.length,
                       tagLength > 0 ? tagLength : KOR_PACKET_CMAC_UNCHECKED, &view) != 0) {
      return false;
    }
    KorErrorInfo error;
    uint8_t* plain = nullptr;
    const int32_t plainLength =
        KorCipherDecrypt(&context_, KOR_CIPHER_SELECT_SESSION, view.body.data(),
                         static_cast<uint32_t>(view.body.size()), &plain, &error);
    bool ok = plainLength >= 0;
    if (ok && tagLength > 0) {
      ok = KorCmacVerify(&context_, KOR_CIPHER_SELECT_SESSION, plain,
                         static_cast<uint32_t>(plainLength), view.cmac.data(), &error);
    }
    const char* path = nullptr;
    ok = ok && KorPacketReadCallPath(plain, static_cast<uint32_t>(plainLength),
                                     view.header.callWord, &path) == 0;
    ok = ok && std::string(path) ==
                   std::string(kClientObject) + "." + ZCommClientSetUpdateGuiObjectDataMethod.name;
    if (ok) {
      KorDeserializer reader;
      KorDeserializerInit(&reader, plain + view.header.callWord,
                          static_cast<uint32_t>(plainLength) - view.header.callWord);
      KorBinary gotHeader;
      KorBinary gotData;
      const KorDest out[] = {KorDest::Binary(&gotHeader), KorDest::Binary(&gotData)};
      ok = KorUnmarshalIn(&reader, ZCommClientSetUpdateGuiObjectDataMethod.inTypes, out) == 0 &&
           gotHeader.size == header.size() && gotData.size == data.size() &&
           (header.empty() || std::memcmp(gotHeader.pBuffer, header.data(), header.size()) == 0) &&
           (data.empty() || std::memcmp(gotData.pBuffer, data.data(), data.size()) == 0);
    }
    KorFree(plain);
    return ok;
  }

  // The packet's length, or a negative code.
  int64_t Size(const std::vector<uint8_t>& header, const std::vector<uint8_t>& data) {
    KorSerializer* body = KorSerializerCreate();
    KorSerializer* packet = KorSerializerCreate();
    int64_t result = -1;
    uint8_t* encrypted = nullptr;
    uint8_t* tag = nullptr;
    do {
      if (body == nullptr || packet == nullptr) break;
      const int32_t callWord =
          KorPacketWriteCallPath(body, kClientObject, ZCommClientSetUpdateGuiObjectDataMethod.name);
      if (callWord < 0) break;
      KorBinary headerBlob;
      headerBlob.pBuffer = const_cast<uint8_t*>(header.data());
      headerBlob.size = static_cast<uint32_t>(header.size());
      KorBinary dataBlob;
      dataBlob.pBuffer = const_cast<uint8_t*>(data.data());
      dataBlob.size = static_cast<uint32_t>(data.size());
      const KorValue in[] = {KorValue::Binary(&headerBlob), KorValue::Binary(&dataBlob)};
      if (KorMarshalIn(body, ZCommClientSetUpdateGuiObjectDataMethod.inTypes, in) < 0) break;
      KorErrorInfo error;
      const int32_t encryptedLength = KorCipherEncrypt(
          &context_, KOR_CIPHER_SELECT_SESSION, body->data, body->length, &encrypted, &error);
      if (encryptedLength < 0) break;
      int32_t tagLength = 0;
      const int32_t cmacLength = KorCmacLength(&context_, KOR_CIPHER_SELECT_SESSION, &error);
      if (cmacLength < 0) break;
      if (cmac_ && cmacLength > 0) {
        std::vector<uint8_t> padded(static_cast<size_t>(encryptedLength), 0);
        std::memcpy(padded.data(), body->data, body->length);
        tagLength = KorCmacGenerate(&context_, KOR_CIPHER_SELECT_SESSION, padded.data(),
                                    static_cast<uint32_t>(padded.size()), &tag, &error);
        if (tagLength != cmacLength) break;
      }
      uint8_t index[KOR_KEY_INDEX_ITEM_SIZE];
      const int32_t indexLength = KorDynamicCipherWriteIndex(&context_, index, sizeof index);
      if (indexLength < 0) break;
      KorPacketParts parts;
      parts.type = KOR_PACKET_REQUEST;
      parts.sessionId = 1;
      parts.clock = 0;
      parts.sequence = ++sequence_;
      parts.callWord = static_cast<uint32_t>(callWord);
      parts.body = std::span<const uint8_t>(encrypted, static_cast<size_t>(encryptedLength));
      parts.firstItem = std::span<const uint8_t>(index, static_cast<size_t>(indexLength));
      if (tag != nullptr)
        parts.cmac = std::span<const uint8_t>(tag, static_cast<size_t>(tagLength));
      tagLength_ = tag != nullptr ? tagLength : 0;
      result = KorPacketWrite(parts, packet);
      if (result >= 0 && !ReadsBack(*packet, tagLength, header, data)) result = -1;
    } while (false);
    KorFree(encrypted);
    KorFree(tag);
    KorSerializerDestroy(body);
    KorSerializerDestroy(packet);
    return result;
  }

 private:
  KorCipherContext context_{};
  bool cmac_ = true;
  int32_t tagLength_ = 0;
  uint32_t sequence_ = 0;
};

// ---- reading the capture ----

// The object packets are read into records in pool 8, one element at a time.
bool ConfigurePool8() {
  static PoolBuffer<4u << 20> buffer;
  PoolConfig config;
  config.poolId = ZUPOBJ_POOL;
  config.subPool = ZUPOBJ_SUB_POOL;
  config.buffer = buffer.data;
  config.size = sizeof(buffer.data);
  return PortPoolConfigure(1, &config) == 1;
}

// One change cycle: its batches' request bytes and what its object packets carried.
struct Cycle {
  uint32_t batches = 0;
  uint64_t requestBytes = 0;
  uint64_t blobBytes = 0;    // both blobs, as the capture holds them
  uint64_t systemBytes = 0;  // the system object's elements, with their 27-byte charge
  uint64_t screenBytes = 0;  // the screen's elements, likewise
  int32_t screen = -1;       // the screen id of the object packets' base; -1 none seen
  uint64_t zlibBytes = 0;
  uint64_t pixelBytes = 0;
  bool paired = false;
};

struct ElementWalk {
  Cycle* cycle = nullptr;
  uint16_t screenId = 0;
};

// Charges an element its measured size and the 27 bytes its packet adds for it.
int32_t MeasureElement(const ZCommObjectElement& element, int32_t result, void* context) {
  auto* walk = static_cast<ElementWalk*>(context);
  if (result != 0 || element.pathLength == 0) return 0;
  const ZCommPathPair& last = element.path[element.pathLength - 1];
  const bool system = element.type == TYPE_GUI_SYSTEM && element.pathLength == 1;
  const bool screen =
      element.pathLength == 2 && TypeIsProjectContainer(element.type) && last.id == walk->screenId;
  if (!system && !screen) return 0;
  ZCommObjectElement copy = element;
  ZBinaryCursor cursor = ZBinaryMeasureCursor();
  if (ZBinaryObjectElement(ZBINARY_MEASURE, &copy, &cursor) != 0) return 0;
  const uint64_t bytes = ZBinaryCursorUsed(cursor) + 27;
  (system ? walk->cycle->systemBytes : walk->cycle->screenBytes) += bytes;
  return 0;
}

int32_t VisitPacket(const ZCommPacketView& view, uint32_t /*index*/, void* context) {
  auto* cycle = static_cast<Cycle*>(context);
  ZCommCommonHeaderT h;
  if (ZCommReadPacketHeader(view.header, ZCOMM_HEADER_SIZE, &h, nullptr) != 0) return 0;
  if (h.kind != ZCOMM_DATA_GUI_OBJECT_ALL && h.kind != ZCOMM_DATA_GUI_OBJECT_UPDATE) return 0;
  ZCommPacketBase base;
  ZBinaryCursor cursor = ZBinaryReadCursor(view.data, view.dataSize);
  if (ZBinaryPacketBase(ZBINARY_READ, &base, &cursor) != 0) return 0;
  cycle->screen = base.screenId;
  ElementWalk walk{cycle, base.screenId};
  (void)ZCommReadObjectPacket(view.data, view.dataSize, h.count, &base, &MeasureElement, &walk);
  return 0;
}

// zlib level 6 of a panel's pixels, its rectangles one after another as one stream.
uint64_t ZlibBytes(const ZCapturePanel& panel, uint64_t* pixelBytes) {
  z_stream z{};
  if (deflateInit(&z, 6) != Z_OK) return 0;
  std::vector<uint8_t> out(1u << 16);
  uint64_t total = 0;
  *pixelBytes = 0;
  auto pump = [&](int flush) {
    int rc;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      total += out.size() - z.avail_out;
    } while (z.avail_out == 0 && rc != Z_STREAM_END);
    return rc;
  };
  for (const ZCaptureRect& rect : panel.rects) {
    z.next_in = const_cast<Bytef*>(rect.rgb.data());
    z.avail_in = static_cast<uInt>(rect.rgb.size());
    *pixelBytes += rect.rgb.size();
    pump(Z_NO_FLUSH);
  }
  while (pump(Z_FINISH) != Z_STREAM_END) {
  }
  deflateEnd(&z);
  return total;
}

uint64_t Median(std::vector<uint64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Ratio(uint64_t a, uint64_t b) {
  return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

// Everything read from a capture.
struct Reading {
  std::map<uint32_t, Cycle> cycles;  // by pass
  uint32_t otherBatches = 0;         // initial data and current-GUI makings (pass 0)
  uint64_t otherRequestBytes = 0;
  uint32_t panels = 0;
};

int ReadCapture(const std::string& path, RequestSizer* sizer, Reading* reading) {
  ZCaptureReader reader;
  if (reader.OpenFile(path.c_str()) != 0) {
    std::fprintf(stderr, "gui_data_cost_bench: %s: %s\n", path.c_str(), reader.Error().c_str());
    return -1;
  }
  ZCaptureRecord record;
  int32_t rc;
  while ((rc = reader.Next(&record)) == 1) {
    if (record.kind == ZCAPTURE_RECORD_PANEL) {
      ++reading->panels;
      continue;
    }
    const ZCaptureBatch& batch = record.batch;
    const int64_t bytes = sizer->Size(batch.headers, batch.data);
    if (bytes < 0) {
      std::fprintf(stderr,
                   "gui_data_cost_bench: record %" PRIu32 ": no request packet (%" PRId64 ")\n",
                   record.number, bytes);
      return -1;
    }
    if (batch.carrier != ZCOMM_CARRIER_UPDATE || batch.pass == 0) {
      ++reading->otherBatches;
      reading->otherRequestBytes += static_cast<uint64_t>(bytes);
      continue;
    }
    Cycle& cycle = reading->cycles[batch.pass];
    ++cycle.batches;
    cycle.requestBytes += static_cast<uint64_t>(bytes);
    cycle.blobBytes += batch.headers.size() + batch.data.size();
    (void)ZCommSplitBatch(batch.carrier, batch.headers.data(), batch.headers.size(),
                          batch.data.data(), batch.data.size(), &VisitPacket, &cycle);
  }
  if (rc < 0) {
    std::fprintf(stderr, "gui_data_cost_bench: %s\n", reader.Error().c_str());
    return -1;
  }
  for (auto& [pass, cycle] : reading->cycles) {
    ZCapturePanel panel;
    if (reader.FindPanel(pass, &panel) != 1) continue;
    cycle.paired = true;
    cycle.zlibBytes = ZlibBytes(panel, &cycle.pixelBytes);
  }
  // A cycle of images alone names no screen: it belongs to the one before it.
  int32_t screen = -1;
  for (auto& [pass, cycle] : reading->cycles) {
    if (cycle.screen < 0) cycle.screen = screen;
    screen = cycle.screen;
  }
  return 0;
}

void Print(const Reading& reading, const char* cipher, const RequestSizer& sizer,
           const std::string& conf) {
  std::printf(
      "request packets: SetUpdateGuiObjectData to %s, %s key, CMAC %s (%d-byte tag), "
      "no dynamic cipher (settings of %s)\n",
      kClientObject, cipher, sizer.cmac() ? "on" : "off", sizer.tagLength(), conf.c_str());
  std::printf("panels: zlib level 6 of each pass's RGB888 rectangles as one stream\n\n");
  // Screens in the order they were shown: the walk's screen 0, 1, 2.
  std::vector<int32_t> order;
  std::map<int32_t, std::vector<const Cycle*>> byScreen;
  for (const auto& [pass, cycle] : reading.cycles) {
    if (byScreen.find(cycle.screen) == byScreen.end()) order.push_back(cycle.screen);
    byScreen[cycle.screen].push_back(&cycle);
  }
  for (size_t shown = 0; shown < order.size(); ++shown) {
    const int32_t screen = order[shown];
    const std::vector<const Cycle*>& cycles = byScreen[screen];
    std::vector<uint64_t> request, zlib, fixed, system, screenPart, rest;
    uint64_t requestTotal = 0, zlibTotal = 0, fixedTotal = 0, pixelTotal = 0, batches = 0;
    uint64_t blobTotal = 0;
    uint32_t unpaired = 0, withFixed = 0;
    for (const Cycle* c : cycles) {
      batches += c->batches;
      if (!c->paired) {
        ++unpaired;
        continue;
      }
      request.push_back(c->requestBytes);
      zlib.push_back(c->zlibBytes);
      const uint64_t f = c->systemBytes + c->screenBytes;
      fixed.push_back(f);
      system.push_back(c->systemBytes);
      screenPart.push_back(c->screenBytes);
      rest.push_back(c->requestBytes - std::min(f, c->requestBytes));
      if (f > 0) ++withFixed;
      requestTotal += c->requestBytes;
      zlibTotal += c->zlibBytes;
      fixedTotal += f;
      pixelTotal += c->pixelBytes;
      blobTotal += c->blobBytes;
    }
    const uint64_t restTotal = requestTotal - std::min(fixedTotal, requestTotal);
    if (screen < 0) {
      std::printf("before any object packet\n");
    } else {
      // Numbered as guihost's scripts number the screens; the base carries its page id.
      std::printf("screen %s\n", ZCommScreenText(static_cast<uint16_t>(screen)).c_str());
    }
    std::printf("  cycles %zu (batches %" PRIu64 "), paired with a panel %zu, unpaired %u\n",
                cycles.size(), batches, request.size(), unpaired);
    std::printf("  request bytes   median %8" PRIu64 "  total %10" PRIu64 "  (blobs %" PRIu64 ")\n",
                Median(request), requestTotal, blobTotal);
    std::printf("  zlib bytes      median %8" PRIu64 "  total %10" PRIu64 "  (of %" PRIu64
                " pixel bytes)\n",
                Median(zlib), zlibTotal, pixelTotal);
    std::printf("  ratio request / zlib: totals %.3fx, medians %.3fx (goal 0.1x or less)\n",
                Ratio(requestTotal, zlibTotal), Ratio(Median(request), Median(zlib)));
    std::printf(
        "  fixed part (system object + screen elements, each with its path and the\n"
        "    27 bytes its packet charges): in %u cycles, median %" PRIu64 " (system %" PRIu64
        ", screen %" PRIu64 "), total %" PRIu64 "\n",
        withFixed, Median(fixed), Median(system), Median(screenPart), fixedTotal);
    std::printf("  without the fixed part: request median %" PRIu64 ", total %" PRIu64
                ", ratio to zlib: totals %.3fx, medians %.3fx\n",
                Median(rest), restTotal, Ratio(restTotal, zlibTotal),
                Ratio(Median(rest), Median(zlib)));
  }
  std::printf("\nother batches (initial data, current-GUI makings): %u, %" PRIu64
              " request bytes; panel records %u\n",
              reading.otherBatches, reading.otherRequestBytes, reading.panels);
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 60;
  std::string out;
  std::string guihost = std::string(GUI_BIN_DIR) + "/guihost";
  std::string capture;
  std::string cipherName = "AES-128";
  std::string conf = std::string(GUI_RESOURCES_DIR) + "/kor.conf";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--seconds" && hasValue) {
      char* end = nullptr;
      seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "gui_data_cost_bench: --seconds wants 1 to 3600\n");
        return 2;
      }
    } else if (arg == "--out" && hasValue) {
      out = argv[++i];
    } else if (arg == "--guihost" && hasValue) {
      guihost = argv[++i];
    } else if (arg == "--capture" && hasValue) {
      capture = argv[++i];
    } else if (arg == "--conf" && hasValue) {
      conf = argv[++i];
    } else if (arg == "--cipher" && hasValue) {
      cipherName = argv[++i];
    } else {
      std::fprintf(stderr, "gui_data_cost_bench: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  const int32_t cipherId =
      cipherName == "None" ? KOR_CIPHER_NONE : KorCipherIdFromName(cipherName.c_str());
  if (cipherId == KorCipherIdInvalid) {
    std::fprintf(stderr, "gui_data_cost_bench: unknown cipher %s\n", cipherName.c_str());
    return 2;
  }
  if (KorConfigLoad(conf.c_str()) != 0) {
    std::fprintf(stderr, "gui_data_cost_bench: cannot load %s\n", conf.c_str());
    return 1;
  }
  RequestSizer sizer;
  if (!sizer.Init(cipherId) || !ConfigurePool8()) {
    std::fprintf(stderr, "gui_data_cost_bench: set-up failed\n");
    return 1;
  }

  if (capture.empty()) {
    if (out.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern =
          std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/gui_data_cost.XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "gui_data_cost_bench: cannot make a folder %s\n", pattern.c_str());
        return 1;
      }
      out = pattern;
    } else if (::mkdir(out.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "gui_data_cost_bench: cannot make %s\n", out.c_str());
      return 1;
    }
    const std::string ini = ReadFile(std::string(GUI_BIN_DIR) + "/config.ini");
    const std::string toScreen1 = Click(0, 34);
    const std::string toScreen2 = Click(1, 33);
    if (ini.empty() || toScreen1.empty() || toScreen2.empty()) {
      std::fprintf(stderr,
                   "gui_data_cost_bench: no config.ini next to guihost in %s, or no "
                   "navigation buttons\n",
                   GUI_BIN_DIR);
      return 1;
    }
    const std::string wait = "wait " + std::to_string(seconds * 1000) + "\n";
    if (!WriteFile(out + "/config.ini", ini) ||
        !WriteFile(out + "/walk.txt", wait + toScreen1 + wait + toScreen2 + wait + "quit\n")) {
      std::fprintf(stderr, "gui_data_cost_bench: cannot write into %s\n", out.c_str());
      return 1;
    }
    std::fprintf(stderr, "gui_data_cost_bench: running %s, %ld virtual seconds per screen\n",
                 guihost.c_str(), seconds);
    const int status = RunGuihost(guihost, out,
                                  {"--headless", "--dir", out, "--script", out + "/walk.txt",
                                   "--out", out, "--capture-gui-data", out});
    if (status != 0) {
      std::fprintf(stderr, "gui_data_cost_bench: guihost ended with %d (see %s/guihost.stderr)\n",
                   status, out.c_str());
      return 1;
    }
    capture = out + "/guidata.capture";
    std::fprintf(stderr, "gui_data_cost_bench: wrote %s and guihost's output beside it\n",
                 capture.c_str());
  }

  Reading reading;
  if (ReadCapture(capture, &sizer, &reading) != 0) return 1;
  Print(reading, cipherName.c_str(), sizer, conf);
  KorConfigFree();
  return 0;
}
