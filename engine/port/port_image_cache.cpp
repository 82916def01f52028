/*
 * Caches decoded copies of images of type 1 (run-length) and type 3 (raw) in up to eight size
 * classes, each one buffer cut into equal slots. Get takes the first class whose slot size holds
 * the decoded size. It then returns a matching filled slot, or fills an empty or the least
 * recently used one by copying or through PortImageRleDecode. Each class keeps its slots, a
 * parallel array of record pointers, and a recency order of slot numbers kept by Touch and Forget.
 * Init, which first runs Term, must come before Get; without classes Get returns null.
 */
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/log.h"
#include "engine/port/port_display.h"
#include "engine/port/port_image.h"

// Decoded copies of dynamic images, in size classes of fixed-size slots. The cache
// hands out the address of a slot's record pointer, so a reference stays valid while
// the slot is refilled. Records arrive over the network in the client program: the
// decoder trusts no offset or run length and writes only into the cache's own slots.

namespace {

// Marks a free place in a recency order. Slot numbers stay below 255, so this never equals one.
constexpr uint16_t kNoSlot = 0xFFFF;
constexpr uint8_t kTypeRle = 1;
constexpr uint8_t kTypeRaw = 3;

struct Slot {
  uint16_t id = 0;                   // 0: not keyed by id
  const ImageRecord* key = nullptr;  // the record cached; null with id 0: empty
  ImageRecord cached;                // the decoded copy; data points into the buffer
  uint8_t* buffer = nullptr;         // this slot's part of the class buffer
};

struct Class {
  ImageCacheClass entry;
  std::unique_ptr<uint8_t[]> buffer;  // slotCount x bytesPerImage; null when empty
  std::vector<Slot> slots;
  // pointers[k] is null while slot k holds no filled copy, so a reference held by a caller reads
  // null once its slot is cleared.
  std::vector<ImageRecord*> pointers;  // their addresses are the references handed out
  std::vector<uint16_t> order;         // slot numbers, most recently used first
};

std::array<Class, IMAGE_CACHE_MAX_CLASSES> s_classes;
uint8_t s_classCount = 0;

bool SlotEmpty(const Slot& slot) { return slot.id == 0 && slot.key == nullptr; }

// A non-zero id compares only ids and ignores the record. With id 0 the record's address decides,
// and a null record matches nothing.
bool SlotMatches(const Slot& slot, uint16_t id, const ImageRecord* record) {
  return id != 0 ? slot.id == id : (record != nullptr && slot.key == record);
}

// The cached record is reset but still points at the slot's buffer, with dataSize 0. The recency
// order is left alone, so callers follow this with Touch or Forget.
void ClearSlot(Class& c, uint16_t k) {
  Slot& slot = c.slots[k];
  uint8_t* buffer = slot.buffer;
  slot = Slot{};
  slot.buffer = buffer;
  slot.cached.data = buffer;
  c.pointers[k] = nullptr;
}

// Back to the state of set-up: every slot empty, the buffer cleared.
void ClassReset(Class& c) {
  // Runs from Init right after the vectors are sized, and from Remove with mode 1.
  const uint64_t bytes = uint64_t{c.entry.bytesPerImage} * c.entry.slotCount;
  if (c.buffer != nullptr) {
    std::memset(c.buffer.get(), 0, static_cast<size_t>(bytes));
  }
  for (uint16_t k = 0; k < c.entry.slotCount; ++k) {
    c.slots[k].buffer =
        c.buffer != nullptr ? c.buffer.get() + uint64_t{k} * c.entry.bytesPerImage : nullptr;
    ClearSlot(c, k);
    c.order[k] = kNoSlot;
  }
}

// Releases the buffer and vectors, so references from Get must not be used after Term or a new
// Init.
void ClassFree(Class& c) { c = Class{}; }

// Moves slot k to the front of the recency order.
void Touch(Class& c, uint16_t k) {
  // Stops at k, at the first free place, or at the end. For example, order [2, 0, free] with
  // Touch(1) stops at the free place and gives [1, 2, 0]; Touch(0) then gives [0, 1, 2].
  const size_t n = c.order.size();
  size_t p = 0;
  while (p < n && c.order[p] != k && c.order[p] != kNoSlot) {
    ++p;
  }
  if (p == n) {
    p = n - 1;  // not listed and no free place: the last one leaves
  }
  for (size_t i = p; i > 0; --i) {
    c.order[i] = c.order[i - 1];
  }
  c.order[0] = k;
}

// Takes slot k out of the recency order: a dropped slot no longer counts as used.
void Forget(Class& c, uint16_t k) {
  // For example, Forget(1) on [0, 1, 2] gives [0, 2, free]. A slot that is not listed leaves the
  // order unchanged.
  const size_t n = c.order.size();
  size_t p = 0;
  while (p < n && c.order[p] != k) {
    ++p;
  }
  if (p == n) {
    return;
  }
  for (size_t i = p; i + 1 < n; ++i) {
    c.order[i] = c.order[i + 1];
  }
  c.order[n - 1] = kNoSlot;
}

uint32_t ReadOffset(const uint8_t* at, uint32_t bytes, bool bigEndian) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    // Bytes {0x34, 0x12} read as 0x1234 little-endian and as 0x3412 big-endian.
    const uint32_t b = at[bigEndian ? i : bytes - 1 - i];
    v = (v << 8) | b;
  }
  return v;
}

// The slot whose cached record this is; null for any other record.
Slot* FindSlotOf(const ImageRecord* record, uint64_t* capacity) {
  // Matches by address over every slot of the classes in use. capacity is written only when a slot
  // is found.
  for (uint8_t ci = 0; ci < s_classCount; ++ci) {
    Class& c = s_classes[ci];
    for (Slot& slot : c.slots) {
      if (&slot.cached == record) {
        *capacity = c.entry.bytesPerImage;
        return &slot;
      }
    }
  }
  return nullptr;
}

}  // namespace

bool PortImageBigEndian() {
  const PortShellHooks* hooks = PortGetShellHooks();
  if (hooks == nullptr || hooks->screenConfig == nullptr) {
    return false;
  }
  const ScreenConfig* config = hooks->screenConfig();
  return config != nullptr && config->bigEndian;
}

uint16_t PortImageCacheInit(uint8_t classCount, const ImageCacheClass* table) {
  // Running Term first means that a refused table leaves no classes. A count of 0 with a null
  // table returns 1 and leaves an empty cache.
  PortImageCacheTerm();
  if (classCount > IMAGE_CACHE_MAX_CLASSES || (classCount > 0 && table == nullptr)) {
    LOG_ERROR("PORT", "PortImageCacheInit: class count %u (table=%p) refused", classCount,
              static_cast<const void*>(table));
    return 0;
  }
  for (uint8_t ci = 0; ci < classCount; ++ci) {
    const ImageCacheClass& entry = table[ci];
    const uint64_t bytes = uint64_t{entry.bytesPerImage} * entry.slotCount;
    if (entry.slotCount > IMAGE_CACHE_MAX_SLOTS || bytes > IMAGE_CACHE_MAX_CLASS_BYTES) {
      LOG_ERROR("PORT", "PortImageCacheInit: class %u: %u slots of %u bytes refused", ci,
                entry.slotCount, entry.bytesPerImage);
      // Class ci has not been changed yet, so only the classes before it are freed.
      for (uint8_t j = 0; j < ci; ++j) {
        ClassFree(s_classes[j]);
      }
      return 0;
    }
    Class& c = s_classes[ci];
    c.entry = entry;
    // A class of 0 bytes keeps a null buffer. Get returns null when that class is the first to
    // fit, without trying the next one.
    if (bytes > 0) {
      c.buffer.reset(new (std::nothrow) uint8_t[bytes]);
      if (c.buffer == nullptr) {
        LOG_ERROR("PORT", "PortImageCacheInit: class %u: %llu bytes not available", ci,
                  static_cast<unsigned long long>(bytes));
        // Class ci already holds its entry, so it is freed too.
        for (uint8_t j = 0; j <= ci; ++j) {
          ClassFree(s_classes[j]);
        }
        return 0;
      }
    }
    c.slots.assign(entry.slotCount, Slot{});
    c.pointers.assign(entry.slotCount, nullptr);
    c.order.assign(entry.slotCount, kNoSlot);
    ClassReset(c);
  }
  // Set only once every class is built.
  s_classCount = classCount;
  return 1;
}

uint16_t PortImageCacheTerm() {
  for (Class& c : s_classes) {
    ClassFree(c);
  }
  s_classCount = 0;
  return 1;
}

ImageRef PortImageCacheGet(uint16_t id, ImageRef image, uint32_t* out) {
  if (image == nullptr || *image == nullptr || s_classCount == 0) {
    return nullptr;
  }
  const ImageRecord* record = *image;
  if (record->type != kTypeRle && record->type != kTypeRaw) {
    return nullptr;
  }
  // Sized by the bytes the decoder writes, so that depths that are not a multiple of
  // 8 still fit their slot.
  const uint64_t bytesPerPixel = (uint64_t{record->bitsPerPixel} + 7) / 8;
  // For example, 20x10 at 12 bits gives (12 + 7) / 8 = 2 bytes per pixel and a size of 400; with
  // classes of 256 and 1024 bytes, class 1 is used.
  const uint64_t size = bytesPerPixel * record->width * record->height;
  uint8_t ci = 0;
  // Classes are tried in table order, so the smallest fitting class is chosen only when the table
  // is sorted by ascending size.
  while (ci < s_classCount && s_classes[ci].entry.bytesPerImage < size) {
    ++ci;
  }
  if (ci == s_classCount || s_classes[ci].buffer == nullptr) {
    return nullptr;
  }
  Class& c = s_classes[ci];

  for (uint16_t k = 0; k < c.entry.slotCount; ++k) {
    if (SlotMatches(c.slots[k], id, record) && c.pointers[k] != nullptr) {
      Touch(c, k);
      if (out != nullptr) {
        *out = ci | (uint32_t{k} << 8) | IMAGE_CACHE_OUT_HIT;
      }
      return &c.pointers[k];
    }
  }

  uint16_t k = 0;
  while (k < c.entry.slotCount && !SlotEmpty(c.slots[k])) {
    ++k;
  }
  if (k == c.entry.slotCount) {
    // With no empty slot, the last in the order (the least recently used) is replaced; slot 0 is
    // used when the order lists nothing.
    k = c.order.back() != kNoSlot ? c.order.back() : 0;
  }
  ClearSlot(c, k);
  Slot& slot = c.slots[k];
  slot.id = id;
  slot.key = record;
  slot.cached.type = record->type;
  slot.cached.width = record->width;
  slot.cached.height = record->height;
  slot.cached.bitsPerPixel = record->bitsPerPixel;
  slot.cached.flags = record->flags;
  // The whole slot is zeroed, so pixels that a short run-length row leaves unwritten read as 0.
  std::memset(slot.buffer, 0, c.entry.bytesPerImage);
  // Set before decoding, because the decoder is given this reference and finds the slot by the
  // cached record's address.
  c.pointers[k] = &slot.cached;
  Touch(c, k);

  bool filled = false;
  if (record->type == kTypeRle) {
    filled = PortImageRleDecode(image, &c.pointers[k]) == 1;
  } else {
    // The copy's size describes its own buffer, never more.
    const uint32_t n = std::min(record->dataSize, c.entry.bytesPerImage);
    if (record->data != nullptr || n == 0) {
      if (n > 0) {
        std::memcpy(slot.buffer, record->data, n);
      }
      slot.cached.dataSize = n;
      filled = true;
    } else {
      LOG_ERROR("PORT", "PortImageCacheGet: id %u: record %p has %u bytes at null", id,
                static_cast<const void*>(record), record->dataSize);
    }
  }
  // The slot is left empty and out of the order, so the same key is tried afresh next time;
  // whatever the slot held before is gone.
  if (!filled) {
    ClearSlot(c, k);
    Forget(c, k);
    return nullptr;
  }
  // For example, class 1, slot 3 gives 0x301 on a miss and 0x10301 on a hit.
  if (out != nullptr) {
    *out = ci | (uint32_t{k} << 8);
  }
  return &c.pointers[k];
}

uint16_t PortImageCacheRemove(uint8_t mode, uint16_t id, ImageRef image) {
  // Mode 1 returns 0 even though every class is emptied.
  if (mode == 1) {
    for (uint8_t ci = 0; ci < s_classCount; ++ci) {
      ClassReset(s_classes[ci]);
    }
    return 0;
  }
  const ImageRecord* record = image != nullptr ? *image : nullptr;
  if (id == 0 && record == nullptr) {
    return 0;
  }
  uint16_t dropped = 0;
  for (uint8_t ci = 0; ci < s_classCount; ++ci) {
    Class& c = s_classes[ci];
    for (uint16_t k = 0; k < c.entry.slotCount; ++k) {
      if (SlotMatches(c.slots[k], id, record)) {
        ClearSlot(c, k);
        Forget(c, k);
        dropped = 1;
        // At most one slot per class is dropped, but every class is searched.
        break;
      }
    }
  }
  return dropped;
}

// The source data starts with a row table of height offsets into data, 2 or 4 bytes each. Each
// offset points at that row's first control byte. Every write is checked against the slot's
// capacity, and every read against dataSize.
uint16_t PortImageRleDecode(ImageRef source, ImageRef cached) {
  if (source == nullptr || *source == nullptr || cached == nullptr || *cached == nullptr) {
    LOG_ERROR("PORT", "PortImageRleDecode: source=%p cached=%p", static_cast<const void*>(source),
              static_cast<const void*>(cached));
    return 0;
  }
  const ImageRecord& src = **source;
  ImageRecord& dst = **cached;
  uint64_t capacity = 0;
  Slot* slot = FindSlotOf(&dst, &capacity);
  if (slot == nullptr || slot->buffer == nullptr) {
    LOG_ERROR("PORT", "PortImageRleDecode: %p is not a record of the cache",
              static_cast<const void*>(&dst));
    return 0;
  }
  const uint64_t bytesPerPixel = (uint64_t{src.bitsPerPixel} + 7) / 8;
  const uint64_t rowBytes = bytesPerPixel * src.width;
  const uint64_t total = rowBytes * src.height;
  // Each row's runs are bounded by the width, so total within capacity keeps every write inside
  // the slot. A height of 0 decodes to an empty image even with null data.
  if (total > capacity || (src.data == nullptr && src.height > 0)) {
    LOG_ERROR("PORT", "PortImageRleDecode: %ux%u at %u bits (data=%p) does not fit %llu bytes",
              src.width, src.height, src.bitsPerPixel, static_cast<const void*>(src.data),
              static_cast<unsigned long long>(capacity));
    return 0;
  }
  const bool bigEndian = PortImageBigEndian();
  const uint32_t entry = (src.flags & IMAGE_FLAG_ROW_TABLE_16) != 0 ? 2 : 4;
  const uint64_t size = src.dataSize;
  uint8_t* const outBase = slot->buffer;
  for (uint32_t r = 0; r < src.height; ++r) {
    const uint64_t at = uint64_t{r} * entry;
    if (at + entry > size) {
      LOG_ERROR("PORT", "PortImageRleDecode: row table of %u rows outside %u bytes", src.height,
                src.dataSize);
      return 0;
    }
    // The offset counts from the start of data, so rows may be stored in any order.
    uint64_t pos = ReadOffset(src.data + at, entry, bigEndian);
    uint8_t* out = outBase + r * rowBytes;
    uint64_t x = 0;
    for (;;) {
      if (pos >= size) {
        LOG_ERROR("PORT", "PortImageRleDecode: row %u runs past %u bytes", r, src.dataSize);
        return 0;
      }
      // A control byte of 0 ends the row. Otherwise the low seven bits are a count: with the top
      // bit set, one pixel follows and is repeated count times; with it clear, count pixels
      // follow. For example, 0x83 P gives P P P, and 0x02 A B gives A B, each pixel being
      // bytesPerPixel bytes long.
      const uint8_t control = src.data[pos++];
      if (control == 0) {
        break;
      }
      const uint64_t count = control & 0x7Fu;
      const bool repeat = (control & 0x80u) != 0;
      const uint64_t units = repeat ? 1 : count;
      // Rejects 0x80 (count 0), a run past the width, and pixels past dataSize. A row that ends
      // before the width leaves the rest as the buffer held it.
      if (count == 0 || x + count > src.width || pos + units * bytesPerPixel > size) {
        LOG_ERROR("PORT", "PortImageRleDecode: row %u: bad run 0x%02x at byte %llu", r, control,
                  static_cast<unsigned long long>(pos - 1));
        return 0;
      }
      if (repeat) {
        for (uint64_t i = 0; i < count; ++i) {
          std::memcpy(out + (x + i) * bytesPerPixel, src.data + pos, bytesPerPixel);
        }
      } else {
        std::memcpy(out + x * bytesPerPixel, src.data + pos, count * bytesPerPixel);
      }
      pos += units * bytesPerPixel;
      x += count;
    }
  }
  // Written only after every row decodes. On failure dst keeps the fields Get gave it, and Get
  // then clears the slot.
  dst.type = kTypeRaw;
  dst.width = src.width;
  dst.height = src.height;
  dst.bitsPerPixel = src.bitsPerPixel;
  dst.dataSize = static_cast<uint32_t>(total);
  dst.data = outBase;
  return 1;
}
