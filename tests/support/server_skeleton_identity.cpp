/*
 * Checks the generated server skeletons byte for byte against an independent reading of the same
 * request. The first input byte picks a method and whether a filling implementation is bound, and
 * the remaining bytes are the request body. Check decodes the body itself, runs the skeleton with
 * kFiller bound or with no implementation, then decodes the reply and judges it against the
 * request. Finally it re-encodes the decoded reply and requires identical bytes. The shared
 * gViolation carries what kFiller notices from inside the skeleton call. ServerSkeletonExamples
 * builds seed inputs in the same byte layout.
 */
#include "tests/support/server_skeleton_identity.h"

#include <cstring>
#include <span>

#include "kor/src/core/kor_marshal.h"
#include "kor/src/core/kor_object.h"
#include "kor/src/kor_result.h"
#include "kor/src/util/kor_serializer.h"
#include "remote/classes/server/zcomm_server_class.h"
#include "remote/classes/zcomm_remote_glue.h"
#include "remote/format/zcomm_result.h"

namespace testsupport {
namespace {

// Every kFiller callback returns this, so a bound reply with any other result must come from the
// skeleton itself.
constexpr int32_t kFilledResult = 5;
// Reply binaries are decoded into buffers twice the peer cap, so an overlong reply binary still
// decodes and is caught by JudgeReply rather than cut off.
constexpr uint32_t kReceiveCapacity = 2 * ZCOMM_PEER_BINARY_MAX;

// Set when the skeleton let through what the peer limits refuse.
std::string gViolation;

void CheckName(const char* name) {
  if (!ZCommPeerNameValid(name)) gViolation = "a refused client name reached the implementation";
}

// The skeleton must hand over zeroed buffers no larger than the cap. The fill pattern 0x80 | (i &
// 0x7F) is never zero; for example, byte 0 becomes 0x80 and byte 130 becomes 0x82. Setting length
// to size makes the reply's binary length equal to the capacity the skeleton granted.
void Fill(KorBinary* out) {
  if (out->size > ZCOMM_PEER_BINARY_MAX) gViolation = "an out binary above the cap";
  for (uint32_t i = 0; i < out->size; ++i) {
    if (out->pBuffer[i] != 0) gViolation = "an out binary not zeroed";
    out->pBuffer[i] = static_cast<uint8_t>(0x80 | (i & 0x7F));
  }
  out->length = out->size;
}

// The callbacks fill ZCommServerImplementation's members by position. Each one checks the client
// name, fills its out binaries, sets any flag to 1 and srvError to ZCOMM_ERR_SERVER, and returns
// kFilledResult.
const ZCommServerImplementation kFiller{
    [](const char* clientName, const KorBinary*, const KorBinary*, KorBinary* serverProductVer,
       KorBinary* serverDataVer, int32_t* srvError) {
      CheckName(clientName);
      Fill(serverProductVer);
      Fill(serverDataVer);
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
    [](const char* clientName, uint8_t* connected) {
      CheckName(clientName);
      *connected = 1;
      return kFilledResult;
    },
    [](const char* clientName, int32_t* srvError) {
      CheckName(clientName);
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
    [](const char* clientName, const char*, int32_t* srvError) {
      CheckName(clientName);
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
    [](const char* clientName, int32_t* srvError) {
      CheckName(clientName);
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
    [](const char* clientName, uint32_t, uint32_t, uint32_t, int32_t* srvError) {
      CheckName(clientName);
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
    [](const char* clientName, uint8_t* operationStatus, int32_t* srvError) {
      CheckName(clientName);
      *operationStatus = 1;
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
    [](const char* clientName, uint8_t, uint8_t* granted, int32_t* srvError) {
      CheckName(clientName);
      *granted = 1;
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
    [](KorBinary* networkParam, int32_t* srvError) {
      Fill(networkParam);
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
    [](KorBinary* genConfData, int32_t* srvError) {
      Fill(genConfData);
      *srvError = ZCOMM_ERR_SERVER;
      return kFilledResult;
    },
};

// Storage for one value of any type the methods use, read or written generically.
struct Slot {
  KorTypeCode code = KorTypeCode::Void;
  // Bool and UInt8 values share this byte.
  uint8_t byte = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  const char* text = nullptr;
  // Points into buffer for Binary slots. Otherwise it stays as constructed and only its length is
  // read.
  KorBinary binary;
  std::vector<uint8_t> buffer;
};

// The slots of a type list (placeholders take none); false for a type no method uses.
bool SlotsOf(const KorTypeId* types, std::vector<Slot>& slots) {
  // The type list ends at a null entry.
  for (; *types != nullptr; ++types) {
    Slot slot;
    slot.code = (*types)->code;
    switch (slot.code) {
      case KorTypeCode::Void: continue;
      case KorTypeCode::Bool:
      case KorTypeCode::UInt8:
      case KorTypeCode::Int32:
      case KorTypeCode::UInt32:
      case KorTypeCode::String:
      case KorTypeCode::Binary: break;
      // Any other code makes Check report the method instead of guessing how to read it.
      default: return false;
    }
    slots.push_back(std::move(slot));
  }
  // Buffers are attached only after every slot has been pushed, so pBuffer points into the buffer
  // each slot finally holds.
  for (Slot& slot : slots) {
    if (slot.code != KorTypeCode::Binary) continue;
    // Each binary starts zeroed with size set to the full capacity and length 0.
    slot.buffer.assign(kReceiveCapacity, 0);
    slot.binary.pBuffer = slot.buffer.data();
    slot.binary.size = kReceiveCapacity;
  }
  return true;
}

// The destinations point into the slots, so the slots must not be added to or moved while the
// destinations are used. The default case covers Binary, the only code SlotsOf admits beyond those
// listed.
std::vector<KorDest> DestsOf(std::vector<Slot>& slots) {
  std::vector<KorDest> dests;
  for (Slot& slot : slots) {
    switch (slot.code) {
      case KorTypeCode::Bool: dests.push_back(KorDest::Bool(&slot.byte)); break;
      case KorTypeCode::UInt8: dests.push_back(KorDest::UInt8(&slot.byte)); break;
      case KorTypeCode::Int32: dests.push_back(KorDest::Int32(&slot.i32)); break;
      case KorTypeCode::UInt32: dests.push_back(KorDest::UInt32(&slot.u32)); break;
      case KorTypeCode::String: dests.push_back(KorDest::String(&slot.text)); break;
      default: dests.push_back(KorDest::Binary(&slot.binary)); break;
    }
  }
  return dests;
}

// Mirrors DestsOf, turning decoded slots back into values so the reply can be encoded a second
// time.
std::vector<KorValue> ValuesOf(const std::vector<Slot>& slots) {
  std::vector<KorValue> values;
  for (const Slot& slot : slots) {
    switch (slot.code) {
      case KorTypeCode::Bool: values.push_back(KorValue::Bool(slot.byte)); break;
      case KorTypeCode::UInt8: values.push_back(KorValue::UInt8(slot.byte)); break;
      case KorTypeCode::Int32: values.push_back(KorValue::Int32(slot.i32)); break;
      case KorTypeCode::UInt32: values.push_back(KorValue::UInt32(slot.u32)); break;
      case KorTypeCode::String: values.push_back(KorValue::String(slot.text)); break;
      default: values.push_back(KorValue::Binary(&slot.binary)); break;
    }
  }
  return values;
}

bool AllZero(const std::vector<Slot>& slots) {
  // The method result, last, is judged on its own.
  for (size_t i = 0; i + 1 < slots.size(); ++i) {
    const Slot& slot = slots[i];
    // Every numeric field and the binary length are tested whatever the slot's code; a string's
    // pointer is not looked at.
    if (slot.byte != 0 || slot.i32 != 0 || slot.u32 != 0 || slot.binary.length != 0) return false;
  }
  return true;
}

// What the reply must say, given the request's values.
std::string JudgeReply(const KorMethod* method, bool bound, const std::vector<Slot>& in,
                       const std::vector<Slot>& out) {
  // The method result is the last out slot and is decoded as Int32.
  const int32_t result = out.back().i32;
  const bool namedEvent = std::strcmp(method->name, "SetOperationEvent") == 0;
  // With no implementation, the skeleton answers 0 with all zeros. The exception is
  // SetOperationEvent with a null or empty first string, which must answer
  // KOR_ERR_INVALID_ARGUMENT.
  if (!bound) {
    const bool emptyName = in[0].text == nullptr || in[0].text[0] == '\0';
    const int32_t expected = namedEvent && emptyName ? KOR_ERR_INVALID_ARGUMENT : 0;
    if (result != expected) return "unbound result " + std::to_string(result);
    return AllZero(out) ? "" : "unbound reply not zeros";
  }
  // A bound skeleton that refuses the arguments must not leak any filled value into the reply.
  if (result == ZCOMM_ERR_ARGUMENT || result == KOR_ERR_INVALID_ARGUMENT) {
    return AllZero(out) ? "" : "refusal reply not zeros";
  }
  if (result != kFilledResult) return "bound result " + std::to_string(result);
  // The i-th out binary answers the i-th capacity.
  std::vector<uint32_t> capacities;
  // A first input of type UInt32 is the capacity of the one out binary. NoticeStartRemoteAccess
  // takes its two capacities from inputs 4 and 5. Any other method has none, so any out binary it
  // returns fails. For example, capacity 16 means Fill writes 16 bytes, and the reply's binary
  // must have length 16.
  if (method->inTypes[0]->code == KorTypeCode::UInt32) {
    capacities = {in[0].u32};
  } else if (std::strcmp(method->name, "NoticeStartRemoteAccess") == 0) {
    capacities = {in[4].u32, in[5].u32};
  }
  size_t next = 0;
  for (const Slot& slot : out) {
    if (slot.code != KorTypeCode::Binary) continue;
    if (next >= capacities.size()) return "an out binary without a capacity";
    if (slot.binary.length != capacities[next] || slot.binary.length > ZCOMM_PEER_BINARY_MAX) {
      return "out binary of " + std::to_string(slot.binary.length) + " bytes for capacity " +
             std::to_string(capacities[next]);
    }
    ++next;
  }
  return "";
}

std::string Check(const KorMethod* method, bool bound, const uint8_t* body, size_t size,
                  bool* accepted) {
  std::vector<Slot> in;
  std::vector<Slot> out;
  if (!SlotsOf(method->inTypes, in) || !SlotsOf(method->outTypes, out)) {
    return std::string("a type no method uses in ") + method->name;
  }
  // Both readers get this same length, so they see the same bytes.
  const auto length = static_cast<uint32_t>(size);
  KorDeserializer reader;
  KorDeserializerInit(&reader, body, length);
  const std::vector<KorDest> inDests = DestsOf(in);
  // This is the reference reading of the body. Only its sign is compared with the skeleton's
  // result.
  const int32_t read = KorUnmarshalIn(&reader, method->inTypes, inDests);

  ZCommServer object(ZCommServerClass(), "fz");
  // A separate reader lets the skeleton start at the body's first byte, unaffected by the
  // reference read.
  KorDeserializer skeletonReader;
  KorDeserializerInit(&skeletonReader, body, length);
  KorSerializer* writer = KorSerializerCreate();
  // Returns no finding and leaves *accepted as the caller set it.
  if (writer == nullptr) return "";
  KorRequest request;
  request.method = method;
  request.reader = &skeletonReader;
  request.writer = writer;
  // The violation text is cleared before the call so that only this call's findings count. The
  // binding is removed right after, so no later call reaches kFiller.
  gViolation.clear();
  ZCommServerBindImplementation(bound ? &kFiller : nullptr);
  const int32_t rc = method->skeleton(&object, &request);
  ZCommServerBindImplementation(nullptr);

  std::string diff = gViolation;
  // The skeleton and the reference reader must agree on whether the body can be read at all.
  if (diff.empty() && (rc < 0) != (read < 0)) {
    diff = "skeleton " + std::to_string(rc) + " but the body reads " + std::to_string(read);
  }
  if (diff.empty() && rc >= 0) {
    KorDeserializer replyReader;
    KorDeserializerInit(&replyReader, writer->data, writer->length);
    const std::vector<KorDest> outDests = DestsOf(out);
    int32_t result = 0;
    // The reply must decode with nothing left over.
    if (KorUnmarshalOut(&replyReader, method->outTypes, outDests, &result) != KOR_OK ||
        replyReader.cursor != writer->length) {
      diff = "reply does not read whole";
    } else if (result != out.back().i32) {
      diff = "result read twice differs";
    } else {
      diff = JudgeReply(method, bound, in, out);
    }
    // Re-encoding the decoded reply must give exactly the skeleton's bytes, which catches
    // encodings that decode the same but differ.
    if (diff.empty()) {
      KorSerializer* again = KorSerializerCreate();
      if (again != nullptr) {
        const std::vector<KorValue> values = ValuesOf(out);
        if (KorMarshalOut(again, method->outTypes, values) != KOR_OK ||
            again->length != writer->length ||
            std::memcmp(again->data, writer->data, writer->length) != 0) {
          diff = "reply written again differs";
        }
        KorSerializerDestroy(again);
      }
    }
  }
  KorSerializerDestroy(writer);
  // Accepted only when nothing differed and the skeleton took the body.
  if (accepted != nullptr) *accepted = diff.empty() && rc >= 0;
  // An empty diff is returned as is. A finding is prefixed, for example "Name bound: reply does
  // not read whole".
  return diff.empty() ? diff : std::string(method->name) + (bound ? " bound: " : ": ") + diff;
}

}  // namespace

std::string ServerSkeletonIdentity(const uint8_t* data, size_t size, bool* accepted) {
  if (accepted != nullptr) *accepted = false;
  // An empty input has no selector byte and yields no finding.
  if (size == 0) return "";
  const auto methods = ZCommServerMethods();
  // With n methods, pick lies in [0, 2n): pick % n chooses the method, and pick >= n binds the
  // implementation. For example, with n = 10, byte 23 gives method 3 unbound and byte 17 gives
  // method 7 bound.
  const size_t pick = data[0] % (2 * methods.size());
  return Check(methods[pick % methods.size()], pick >= methods.size(), data + 1, size - 1,
               accepted);
}

std::vector<ServerSkeletonExample> ServerSkeletonExamples() {
  const auto methods = ZCommServerMethods();
  std::vector<ServerSkeletonExample> examples;
  const uint8_t product[] = {1, 2, 3, 4};
  const uint8_t data[] = {9, 8, 7};
  const KorBinary productVer{const_cast<uint8_t*>(product), 4, 4};
  const KorBinary dataVer{const_cast<uint8_t*>(data), 3, 3};
  // One character over the limit, so the skeleton's name check must refuse it.
  const std::string longName(ZCOMM_PEER_NAME_MAX + 1, 'n');
  for (size_t k = 0; k < methods.size(); ++k) {
    const KorMethod* method = methods[k];
    // Ordinary values, then the refused ones: a name too long, or a capacity above the cap.
    for (const bool refused : {false, true}) {
      const char* name = refused ? longName.c_str() : "client.one";
      const uint32_t capacity = refused ? ZCOMM_PEER_BINARY_MAX + 1 : 16;
      std::vector<KorValue> values;
      // A first string is the client name and any later string an address. The third value gets
      // the product binary and other binaries get the data binary. A UInt32 first or at position 4
      // or later gets the capacity, matching JudgeReply's in[0], in[4] and in[5]; others get 0x100
      // plus their position, so position 2 gets 0x102. Anything else is UInt8 1.
      for (const KorTypeId* type = method->inTypes; *type != nullptr; ++type) {
        switch ((*type)->code) {
          case KorTypeCode::String:
            values.push_back(KorValue::String(values.empty() ? name : "127.0.0.9"));
            break;
          case KorTypeCode::Binary:
            values.push_back(KorValue::Binary(values.size() == 2 ? &productVer : &dataVer));
            break;
          case KorTypeCode::UInt32:
            values.push_back(KorValue::UInt32(values.empty() || values.size() >= 4
                                                  ? capacity
                                                  : static_cast<uint32_t>(0x100 + values.size())));
            break;
          default: values.push_back(KorValue::UInt8(1)); break;
        }
      }
      KorSerializer* writer = KorSerializerCreate();
      // A method whose values cannot be encoded gets no example.
      if (writer == nullptr || KorMarshalIn(writer, method->inTypes, values) != KOR_OK) {
        KorSerializerDestroy(writer);
        continue;
      }
      for (const bool bound : {false, true}) {
        // Refused values are tried only with the implementation bound.
        if (refused && !bound) continue;
        // Sized first: g++ 12 at -O2 warns (wrongly) of a copy past a one-byte vector that
        // grows on insert.
        std::vector<uint8_t> bytes(1 + writer->length);
        // The same selector layout that ServerSkeletonIdentity decodes: k for unbound, k + n for
        // bound.
        bytes[0] = static_cast<uint8_t>(k + (bound ? methods.size() : 0));
        std::copy(writer->data, writer->data + writer->length, bytes.begin() + 1);
        examples.push_back({std::string(method->name) + (bound ? "-bound" : "-unbound") +
                                (refused ? "-refused" : ""),
                            std::move(bytes)});
      }
      KorSerializerDestroy(writer);
    }
  }
  return examples;
}

}  // namespace testsupport
