/*
 * Keeps measured cells and copies of rendered bitmaps in a list ordered by use, with a hash table
 * from key to list position for lookup. Find moves a hit to the front. Store drops any entry of
 * the key, pushes the new one to the front, then trims from the back until the summed cost fits
 * the limit. An entry's cost is a fixed bookkeeping overhead plus its bitmap's bytes, and s_bytes
 * is kept equal to the sum over the list.
 */
#include "engine/port/port_glyph_cache.h"

#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <unordered_map>

#include "common/log.h"

namespace {

// Packs faceIndex, height, width and character into one 64-bit word and weight and italic into
// another. The second is multiplied in, and xor-shifts and a multiply then mix the result, so
// every field reaches the returned bits.
struct KeyHash {
  size_t operator()(const GlyphCacheKey& k) const {
    const uint64_t a = uint64_t{k.faceIndex} | (uint64_t{k.height} << 16) |
                       (uint64_t{k.width} << 32) | (uint64_t{k.character} << 48);
    const uint64_t b = uint64_t{k.weight} | (uint64_t{k.italic} << 16);
    uint64_t h = a ^ (b * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h);
  }
};

struct Node {
  GlyphCacheKey key;
  GlyphCacheEntry entry;
  // Owns the bitmap copy that entry.bitmap points to. Moving the node into the list moves only the
  // pointer, so that address holds until the node is erased.
  std::unique_ptr<uint8_t[]> bits;
  size_t cost = 0;
};

using Lru = std::list<Node>;  // most recently used first

// What the two containers hold for an entry besides its bitmap: the list node, the
// table's node and a bucket.
constexpr size_t kEntryOverhead = sizeof(Node) + 2 * sizeof(void*) + sizeof(GlyphCacheKey) +
                                  sizeof(Lru::iterator) + 3 * sizeof(void*);

Lru s_lru;
std::unordered_map<GlyphCacheKey, Lru::iterator, KeyHash> s_index;
size_t s_limit = FONT_GLYPH_CACHE_DEFAULT_BYTES;
size_t s_bytes = 0;
uint64_t s_evictions = 0;

void Erase(Lru::iterator it) {
  s_bytes -= it->cost;
  // The table entry goes first, because its key is read from the node that the list erase frees.
  s_index.erase(it->key);
  s_lru.erase(it);
}

// Oldest entries out until the bound holds. The newest never goes: alone it fits.
void Trim() {
  while (s_bytes > s_limit && !s_lru.empty()) {
    Erase(std::prev(s_lru.end()));
    ++s_evictions;
  }
}

}  // namespace

const GlyphCacheEntry* PortGlyphCacheFind(const GlyphCacheKey& key) {
  auto found = s_index.find(key);
  if (found == s_index.end()) {
    return nullptr;
  }
  // splice relinks the node without copying it, so the table's iterator and the returned pointer
  // stay valid until the key is stored again, trimmed out or cleared.
  s_lru.splice(s_lru.begin(), s_lru, found->second);
  return &found->second->entry;
}

void PortGlyphCacheStore(const GlyphCacheKey& key, int16_t cellWidth, int16_t cellHeight,
                         const uint8_t* bits, size_t bytes) {
  if (bits == nullptr) {
    bytes = 0;
  }
  const size_t cost = kEntryOverhead + bytes;
  auto found = s_index.find(key);
  // The old entry is dropped before the size check, so an oversized replacement leaves the key
  // with nothing. With a limit of 0, every store ends at the check below.
  if (found != s_index.end()) {
    Erase(found->second);
  }
  if (cost > s_limit) {
    return;
  }
  Node node;
  node.key = key;
  node.entry.cellWidth = cellWidth;
  node.entry.cellHeight = cellHeight;
  if (bits != nullptr) {
    // When bytes is 0, a one-byte block keeps bits non-null, so the entry still counts as
    // rendered.
    node.bits.reset(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]);
    if (node.bits == nullptr) {
      LOG_WARNING("PORT", "PortGlyphCacheStore: %zu bytes not allocated, glyph not kept", bytes);
      return;
    }
    if (bytes > 0) {
      std::memcpy(node.bits.get(), bits, bytes);
    }
    node.entry.rendered = true;
    node.entry.bitmap = node.bits.get();
    node.entry.bitmapBytes = bytes;
  }
  node.cost = cost;
  s_lru.push_front(std::move(node));
  s_index.emplace(key, s_lru.begin());
  s_bytes += cost;
  Trim();
}

// The eviction count is kept across a clear.
void PortGlyphCacheClear() {
  s_index.clear();
  s_lru.clear();
  s_bytes = 0;
}

void PortGlyphCacheSetLimit(size_t bytes) {
  s_limit = bytes;
  Trim();
}

size_t PortGlyphCacheLimit() { return s_limit; }

FontGlyphCacheStats PortGlyphCacheStats() {
  FontGlyphCacheStats stats;
  stats.limit = s_limit;
  stats.bytes = s_bytes;
  stats.entries = s_lru.size();
  stats.evictions = s_evictions;
  return stats;
}
