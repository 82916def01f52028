/*
 * Reads a file of key=value lines into a string map, checks and completes it in a fixed order,
 * splits the three network keys into a list of KorNetworkType entries, and only then publishes the
 * result through s_config. Each reader loads s_config, and every access to the map is done with
 * the Config's mutex held. After publishing, the network list is never changed, and only
 * KorConfigSet writes to the map. The typed getters at the end wrap KorConfigGetInt with
 * per-setting fallback rules, so callers get a usable number even before load.
 */
#include "kor/src/core/kor_config.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "kor/src/kor_result.h"
#include "kor/src/platform/kor_platform.h"
#include "kor/src/util/kor_hash_map.h"
#include "kor/src/util/kor_line_reader.h"
#include "kor/src/util/kor_list.h"
#include "kor/src/util/kor_log.h"
#include "kor/src/util/kor_text.h"

namespace {

// Owns all loaded state: the mutex, the map whose values are heap copies made by Store, and the
// network list whose items are KorMalloc'd entries. FreeConfig releases every part.
struct Config {
  KorMutex* mutex = nullptr;
  KorStringMap* store = nullptr;  // key -> value text (the store's own copy)
  KorList* networks = nullptr;    // KorNetworkType entries
};

// Published only when complete, so a failed load leaves nothing half-loaded.
std::atomic<Config*> s_config{nullptr};

constexpr int32_t kNetworkListCapacity = 5;
// At most 254 characters plus the terminator is copied into the 256-byte
// KorNetworkType::parameter.
constexpr int32_t kMaxParameter = 254;  // parameters are shorter than 255 characters
constexpr int32_t kMaxDivisionCount = 1024;
constexpr int32_t kMaxCipherKeyTimeout = 216000;

// Both low and high are inclusive bounds.
struct Range {
  const char* key = nullptr;
  int32_t low = 0;
  int32_t high = 0;
  bool minusOne = false;  // -1 (wait without limit) is valid too
};

// The load checks of step 5, in their order.
constexpr Range kLoadRanges[] = {
    {KOR_KEY_WRITE_KEY_TIMEOUT, 1, 108000, false},
    {KOR_KEY_LOOKUP_RESPONSE_TIMEOUT, 0, 3600000, false},
    {KOR_KEY_MAX_LOOKUP_RETRIES, 0, 1024, false},
    {KOR_KEY_CONNECTION_TIMEOUT, 1, 30000, true},
    {KOR_KEY_RESPONSE_TIMEOUT, 1, 3600000, true},
    {KOR_KEY_MAX_REQUEST_RETRIES, 0, 1024, false},
    {KOR_KEY_BROADCAST_PORT, 1, 65535, false},
    {KOR_KEY_MAX_SESSIONS, 1, 1000000, false},
};

// The settings that may change while running, with their ranges.
constexpr Range kRunTimeRanges[] = {
    {KOR_KEY_CONNECTION_TIMEOUT, 1, 30000, true},
    {KOR_KEY_RESPONSE_TIMEOUT, 1, 3600000, true},
    {KOR_KEY_MAX_REQUEST_RETRIES, 0, 1024, false},
};

// For ConnectionTimeout (1..30000, minusOne), -1 and 30000 pass, but 0 and 30001 fail.
bool InRange(const Range& r, int32_t v) {
  return (v >= r.low && v <= r.high) || (r.minusOne && v == -1);
}

// A non-null result marks one of the three run-time keys. KorConfigGet uses this to refuse the
// key, and KorConfigSet uses it for the key's range.
const Range* RunTimeRange(const char* key) {
  for (const Range& r : kRunTimeRanges) {
    if (strcmp(r.key, key) == 0) return &r;
  }
  return nullptr;
}

// Each value is a copy owned by the map, so every value is freed through the key list before the
// map itself is destroyed.
void FreeStore(KorStringMap* store) {
  if (store == nullptr) return;
  KorList* keys = KorStringMapKeys(store);
  for (int32_t i = 0; i < KorListCount(keys); ++i) {
    KorFree(KorStringMapGet(store, static_cast<const char*>(KorListGet(keys, i))));
  }
  KorStringMapFreeKeys(keys);
  KorStringMapDestroy(store);
}

// Accepts a Config that is only partly built, as on load failure. The destructor is called
// explicitly because the object was placement-new'd into KorMalloc memory.
void FreeConfig(Config* config) {
  if (config == nullptr) return;
  FreeStore(config->store);
  KorListDestroyWithItems(config->networks);
  KorMutexDestroy(config->mutex);
  config->~Config();
  KorFree(config);
}

// Stores a copy of value under key, freeing the value it replaces. False when out of memory.
bool Store(KorStringMap* store, const char* key, const char* value) {
  char* copy = KorTextDup(value);
  if (copy == nullptr) return false;
  void* old = KorStringMapPut(store, key, copy);
  if (KorStringMapGet(store, key) != copy) {
    KOR_LOG(KOR_LOG_ERROR, "KorConfig - %s could not be stored", key);
    KorFree(copy);
    return false;
  }
  KorFree(old);
  return true;
}

struct LoadState {
  KorStringMap* store = nullptr;
  bool outOfMemory = false;
};

// Lines that are not key=value, or that have an empty key, are logged and skipped. The callback
// cannot stop the read, so a failed store is recorded in outOfMemory and KorConfigLoad checks it
// after the read.
void OnLine(void* context, const KorKeyValueLine* line) {
  auto* state = static_cast<LoadState*>(context);
  if (line->separator != KOR_LINE_EQUALS || line->key[0] == '\0') {
    KOR_LOG(KOR_LOG_WARNING, "Malformed name %s.", line->text);
    return;
  }
  if (!Store(state->store, line->key, line->value)) state->outOfMemory = true;
}

const char* Text(KorStringMap* store, const char* key) {
  return static_cast<const char*>(KorStringMapGet(store, key));
}

// Returns KOR_ERR_CONFIG so that a failing check can return the result of this call directly.
int32_t Invalid(const char* key, const char* value) {
  KOR_LOG(KOR_LOG_ERROR, "%s is invalid. (%s=%s)", key, key, value == nullptr ? "(absent)" : value);
  return KOR_ERR_CONFIG;
}

// Stores value under key when the key is absent.
int32_t Default(KorStringMap* store, const char* key, const char* value) {
  if (Text(store, key) != nullptr) return KOR_OK;
  return Store(store, key, value) ? KOR_OK : KOR_ERR_NO_MEMORY;
}

// Rewrites the value as limit when its leading number is above it.
int32_t Clamp(KorStringMap* store, const char* key, int32_t limit) {
  const char* text = Text(store, key);
  if (text == nullptr || KorTextLeadingNumber(text) <= limit) return KOR_OK;
  char value[16];
  snprintf(value, sizeof value, "%d", limit);
  KOR_LOG(KOR_LOG_INFO, "%s=%s is stored as %s.", key, text, value);
  return Store(store, key, value) ? KOR_OK : KOR_ERR_NO_MEMORY;
}

// Checks and completes the settings after reading, in the documented order.
int32_t Complete(KorStringMap* store) {
  const char* session = Text(store, KOR_KEY_SESSION_TIMEOUT);
  if (session != nullptr) {
    int32_t v = KorTextLeadingNumber(session);
    if (v < 1 || v > 108000) return Invalid(KOR_KEY_SESSION_TIMEOUT, session);
  }
  int32_t result = Default(store, KOR_KEY_DYNAMIC_NAME_RESOLVER, "1");
  if (result == KOR_OK) result = Default(store, KOR_KEY_DYNAMIC_CIPHER, "1");
  if (result != KOR_OK) return result;
  // cipher cannot be null here, because the Default call above either found the key or stored "1".
  const char* cipher = Text(store, KOR_KEY_DYNAMIC_CIPHER);
  if (KorTextLeadingNumber(cipher) != 0 && Text(store, KOR_KEY_ALGORITHM_LIST) == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s is invalid. (absent while %s=%s)", KOR_KEY_ALGORITHM_LIST,
            KOR_KEY_DYNAMIC_CIPHER, cipher);
    return KOR_ERR_CONFIG;
  }
  // Without "SessionTimeout" its default stands in for the key life's upper bound.
  char sessionDefault[16];
  snprintf(sessionDefault, sizeof sessionDefault, "%d", KOR_DEFAULT_SESSION_TIMEOUT);
  result = Default(store, KOR_KEY_DYNAMIC_CIPHER_DIVISION_COUNT, "1");
  if (result == KOR_OK) result = Default(store, KOR_KEY_MIN_CIPHER_KEY_TIMEOUT, "0");
  if (result == KOR_OK) {
    result = Default(store, KOR_KEY_MAX_CIPHER_KEY_TIMEOUT,
                     session != nullptr ? session : sessionDefault);
  }
  if (result == KOR_OK) result = Default(store, KOR_KEY_CHALLENGE_RESPONSE, "1");
  if (result != KOR_OK) return result;
  // Keys that are absent are not checked here. The typed getters apply their defaults when the key
  // is read.
  for (const Range& r : kLoadRanges) {
    const char* text = Text(store, r.key);
    if (text != nullptr && !InRange(r, KorTextLeadingNumber(text))) return Invalid(r.key, text);
  }
  result = Clamp(store, KOR_KEY_DYNAMIC_CIPHER_DIVISION_COUNT, kMaxDivisionCount);
  if (result == KOR_OK) result = Clamp(store, KOR_KEY_MIN_CIPHER_KEY_TIMEOUT, kMaxCipherKeyTimeout);
  if (result == KOR_OK) result = Clamp(store, KOR_KEY_MAX_CIPHER_KEY_TIMEOUT, kMaxCipherKeyTimeout);
  // This key is only logged. Nothing in the file reads its value.
  if (const char* interval = Text(store, KOR_KEY_SERVER_SE_INTERVAL); interval != nullptr) {
    KOR_LOG(KOR_LOG_INFO,
            "%s=%s has no effect: the start wakes as each listener reports, without a poll step.",
            KOR_KEY_SERVER_SE_INTERVAL, interval);
  }
  // At this point result can only be KOR_OK or a no-memory failure from one of the clamps.
  return result;
}

// Matching is exact and case-sensitive. For example, "TCP" is refused.
bool NetworkTypeOf(const char* text, uint32_t* out) {
  if (strcmp(text, "tcp") == 0) {
    *out = KOR_NETWORK_TCP;
    return true;
  }
  if (strcmp(text, "udp") == 0) {
    *out = KOR_NETWORK_UDP;
    return true;
  }
  return false;
}

bool ServerModelOf(const char* text, uint32_t* out) {
  if (strcmp(text, "Iterative") == 0) {
    *out = KOR_SERVER_ITERATIVE;
    return true;
  }
  if (strcmp(text, "Concurrent") == 0) {
    *out = KOR_SERVER_CONCURRENT;
    return true;
  }
  return false;
}

// Splits the three lists at "," in parallel into entries.
int32_t FillNetworks(KorList* list, char* types, char* params, char* models) {
  for (int32_t index = 0;; ++index) {
    char* nextType = KorTextSplitFirst(types, ',');
    char* nextParam = KorTextSplitFirst(params, ',');
    char* nextModel = KorTextSplitFirst(models, ',');
    KorNetworkType entry;
    size_t paramLength = strlen(params);
    if (!NetworkTypeOf(types, &entry.networkType) || !ServerModelOf(models, &entry.serverModel) ||
        paramLength > static_cast<size_t>(kMaxParameter)) {
      KOR_LOG(KOR_LOG_ERROR,
              "NetworkType, NetworkParam or ServerModel is invalid. (entry %d: %s, %.64s%s, %s)",
              index, types, params, paramLength > 64 ? "..." : "", models);
      return KOR_ERR_CONFIG;
    }
    memcpy(entry.parameter, params, paramLength + 1);
    void* mem = KorMalloc(nullptr, sizeof(KorNetworkType));
    if (mem == nullptr) {
      KOR_LOG(KOR_LOG_ERROR, "KorMalloc - network type entry=NULL");
      return KOR_ERR_NO_MEMORY;
    }
    // KorNetworkType has only plain members, so freeing it without a destructor call is enough.
    auto* made = new (mem) KorNetworkType(entry);
    if (KorListAdd(list, made) < 0) {
      KorFree(made);
      return KOR_ERR_NO_MEMORY;
    }
    // Counts how many of the three lists have no further entry. 3 means all ended together, and 1
    // or 2 means they differ in length.
    int32_t ended = (nextType == nullptr) + (nextParam == nullptr) + (nextModel == nullptr);
    if (ended == 3) return KOR_OK;
    if (ended != 0) {
      KOR_LOG(KOR_LOG_ERROR,
              "NetworkType, NetworkParam or ServerModel is invalid. (the lists differ in length "
              "after entry %d)",
              index);
      return KOR_ERR_CONFIG;
    }
    types = nextType;
    params = nextParam;
    models = nextModel;
  }
}

// All three keys are required. The texts are copied because splitting writes into them, which
// keeps the stored values whole. *out is set only on success.
int32_t BuildNetworks(KorStringMap* store, KorList** out) {
  const char* types = Text(store, KOR_KEY_NETWORK_TYPE);
  const char* params = Text(store, KOR_KEY_NETWORK_PARAM);
  const char* models = Text(store, KOR_KEY_SERVER_MODEL);
  if (types == nullptr || params == nullptr || models == nullptr) {
    KOR_LOG(KOR_LOG_ERROR,
            "Get network type from configuration file failed(%d). (NetworkType=%s, "
            "NetworkParam=%s, ServerModel=%s)",
            KOR_ERR_CONFIG, types == nullptr ? "(absent)" : types,
            params == nullptr ? "(absent)" : params, models == nullptr ? "(absent)" : models);
    return KOR_ERR_CONFIG;
  }
  KorList* list = KorListCreateWithCapacity(kNetworkListCapacity);
  if (list == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Create network type list failed(%d).", KOR_ERR_NO_MEMORY);
    return KOR_ERR_NO_MEMORY;
  }
  char* typesCopy = KorTextDup(types);
  char* paramsCopy = KorTextDup(params);
  char* modelsCopy = KorTextDup(models);
  int32_t result = KOR_ERR_NO_MEMORY;
  if (typesCopy != nullptr && paramsCopy != nullptr && modelsCopy != nullptr) {
    result = FillNetworks(list, typesCopy, paramsCopy, modelsCopy);
  }
  KorFree(typesCopy);
  KorFree(paramsCopy);
  KorFree(modelsCopy);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "Create network type failed(%d).", result);
    KorListDestroyWithItems(list);
    return result;
  }
  *out = list;
  return KOR_OK;
}

// The loaded configuration with its mutex held, or null (logged).
Config* Lock(const char* function, const char* key) {
  Config* config = s_config.load(std::memory_order_acquire);
  if (config == nullptr || !KorMutexLock(config->mutex)) {
    KOR_LOG(KOR_LOG_ERROR, "%s(%s) - the configuration is not loaded or cannot be locked", function,
            key);
    return nullptr;
  }
  return config;
}

// The whole-number value of key, or the default when absent, not a number or not loaded.
int32_t IntOrDefault(const char* key, int32_t defaultValue) {
  int32_t v = KorConfigGetInt(key, defaultValue);
  return v == KOR_ERR_LOCK ? defaultValue : v;
}

}  // namespace

// The check on s_config before loading avoids useless work. The compare-exchange at the end
// decides between loads that race: exactly one publishes, and each other one frees its own Config.
int32_t KorConfigLoad(const char* path) {
  if (path == nullptr || path[0] == '\0') path = KOR_CONFIG_DEFAULT_FILE;
  if (s_config.load(std::memory_order_acquire) != nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorConfigLoad(%s) - already loaded", path);
    return KOR_ERR_STATE;
  }
  void* mem = KorMalloc(nullptr, sizeof(Config));
  if (mem == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorMalloc - config=NULL");
    return KOR_ERR_NO_MEMORY;
  }
  // The mutex and map are made first, so any failure after this point can go through FreeConfig.
  auto* config = new (mem) Config;
  config->mutex = KorMutexCreate();
  config->store = KorStringMapCreate();
  if (config->mutex == nullptr || config->store == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorConfigLoad - mutex=%p, store=%p", static_cast<void*>(config->mutex),
            static_cast<void*>(config->store));
    FreeConfig(config);
    return KOR_ERR_NO_MEMORY;
  }
  LoadState state;
  state.store = config->store;
  // The reader's own error code is logged, and the caller receives KOR_ERR_IO in its place.
  int32_t result = KorKeyValueFileRead(path, &OnLine, &state);
  if (result != KOR_OK) {
    KOR_LOG(KOR_LOG_ERROR, "KorConfigLoad - could not read %s, error=%d", path, result);
    result = KOR_ERR_IO;
  } else if (state.outOfMemory) {
    result = KOR_ERR_NO_MEMORY;
  }
  if (result == KOR_OK) result = Complete(config->store);
  if (result == KOR_OK) result = BuildNetworks(config->store, &config->networks);
  if (result != KOR_OK) {
    FreeConfig(config);
    return result;
  }
  Config* expected = nullptr;
  if (!s_config.compare_exchange_strong(expected, config, std::memory_order_acq_rel)) {
    KOR_LOG(KOR_LOG_ERROR, "KorConfigLoad(%s) - loaded meanwhile by another thread", path);
    FreeConfig(config);
    return KOR_ERR_STATE;
  }
  return KOR_OK;
}

// Detaches the configuration before freeing it, so later calls see it as not loaded.
void KorConfigFree() { FreeConfig(s_config.exchange(nullptr, std::memory_order_acq_rel)); }

// The text is returned after the mutex is released. After load, only KorConfigSet writes the map,
// and it writes only the run-time keys, which this function refuses. So the text stays valid until
// KorConfigFree.
const char* KorConfigGet(const char* key) {
  if (key == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "getConfig - key=NULL");
    return nullptr;
  }
  if (RunTimeRange(key) != nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "Please use getConfigInt to get %s setting.", key);
    return nullptr;
  }
  Config* config = Lock("getConfig", key);
  if (config == nullptr) return nullptr;
  const char* value = Text(config->store, key);
  KorMutexUnlock(config->mutex);
  return value;
}

// Text that is not a whole number falls back to the default, as an absent key does.
int32_t KorConfigGetInt(const char* key, int32_t defaultValue) {
  if (key == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "getConfigInt - key=NULL");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  Config* config = Lock("getConfigInt", key);
  if (config == nullptr) return KOR_ERR_LOCK;
  const char* text = Text(config->store, key);
  int32_t value = defaultValue;
  if (text != nullptr && !KorTextWholeNumber(text, &value)) value = defaultValue;
  KorMutexUnlock(config->mutex);
  return value;
}

// The list is never changed after publishing, so it is read without the mutex.
int32_t KorConfigGetNetworkTypeCount() {
  Config* config = s_config.load(std::memory_order_acquire);
  if (config == nullptr) return -1;
  return KorListCount(config->networks);
}

const KorNetworkType* KorConfigGetNetworkType(int32_t index) {
  Config* config = s_config.load(std::memory_order_acquire);
  if (config == nullptr) return nullptr;
  return static_cast<const KorNetworkType*>(KorListGet(config->networks, index));
}

// Checks run in this order: the EnableSetConfig flag, the key, then the value. The value is
// re-printed with %d so that the canonical number is stored. For ResponseTimeout, "-1" is accepted
// and "0" is refused.
void KorConfigSet(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "setConfig - key=%p, value=%p", static_cast<const void*>(key),
            static_cast<const void*>(value));
    return;
  }
  // A missing flag, or an unloaded configuration, reads as 0 and refuses the change.
  if (KorConfigGetInt(KOR_KEY_ENABLE_SET_CONFIG, 0) != 1) {
    KOR_LOG(KOR_LOG_ERROR, "setConfig(%s) - %s is not 1", key, KOR_KEY_ENABLE_SET_CONFIG);
    return;
  }
  const Range* range = RunTimeRange(key);
  if (range == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "%s settings can't be changed.", key);
    return;
  }
  int32_t v = 0;
  if (value[0] == '\0' || !KorTextWholeNumber(value, &v) || !InRange(*range, v)) {
    KOR_LOG(KOR_LOG_ERROR, "value(%s) is invalid (%s)", value, key);
    return;
  }
  char text[16];
  snprintf(text, sizeof text, "%d", v);
  Config* config = Lock("setConfig", key);
  if (config == nullptr) return;
  if (!Store(config->store, key, text)) {
    KOR_LOG(KOR_LOG_ERROR, "setConfig(%s) - the value could not be stored", key);
  }
  KorMutexUnlock(config->mutex);
}

int32_t KorConfigConnectionTimeout() {
  return IntOrDefault(KOR_KEY_CONNECTION_TIMEOUT, KOR_DEFAULT_CONNECTION_TIMEOUT);
}

int32_t KorConfigResponseTimeout() {
  return IntOrDefault(KOR_KEY_RESPONSE_TIMEOUT, KOR_DEFAULT_RESPONSE_TIMEOUT);
}

int32_t KorConfigMaxRequestRetries() {
  return IntOrDefault(KOR_KEY_MAX_REQUEST_RETRIES, KOR_DEFAULT_MAX_REQUEST_RETRIES);
}

int32_t KorConfigSessionTimeout() {
  return IntOrDefault(KOR_KEY_SESSION_TIMEOUT, KOR_DEFAULT_SESSION_TIMEOUT);
}

// Only negative values fall back to the default. 0 passes through unchanged.
int32_t KorConfigServerSETimeout() {
  int32_t v = IntOrDefault(KOR_KEY_SERVER_SE_TIMEOUT, KOR_DEFAULT_SERVER_SE_TIMEOUT);
  return v < 0 ? KOR_DEFAULT_SERVER_SE_TIMEOUT : v;
}

// For example, 0 or 300 returns 8.
int32_t KorConfigBroadcastErrorQueueSize() {
  int32_t v =
      IntOrDefault(KOR_KEY_BROADCAST_ERROR_QUEUE_SIZE, KOR_DEFAULT_BROADCAST_ERROR_QUEUE_SIZE);
  return v < 1 || v > 255 ? KOR_DEFAULT_BROADCAST_ERROR_QUEUE_SIZE : v;
}

int32_t KorConfigMaxConnections() {
  const int32_t v = IntOrDefault(KOR_KEY_MAX_CONNECTIONS, KOR_DEFAULT_MAX_CONNECTIONS);
  return v < 1 ? KOR_DEFAULT_MAX_CONNECTIONS : v;
}

int32_t KorConfigMaxGatewayForwards() {
  const int32_t v = IntOrDefault(KOR_KEY_MAX_GATEWAY_FORWARDS, KOR_DEFAULT_MAX_GATEWAY_FORWARDS);
  return v < 1 ? KOR_DEFAULT_MAX_GATEWAY_FORWARDS : v;
}

// When unset or below 1, the result is a quarter of the bound, rounded up. A bound of 64 gives 16,
// and a bound of 10 gives 2 + 1 = 3. Values above the bound are cut to the bound.
int32_t KorConfigMaxGatewayForwardsPerPeer() {
  const int32_t bound = KorConfigMaxGatewayForwards();
  const int32_t v = IntOrDefault(KOR_KEY_MAX_GATEWAY_FORWARDS_PER_PEER, 0);
  if (v < 1) return bound / 4 + (bound % 4 != 0 ? 1 : 0);
  return v > bound ? bound : v;
}

// When unset or below 1, the result is half of the bound, rounded up. A bound of 64 gives 32, and
// a bound of 7 gives 3 + 1 = 4.
int32_t KorConfigMaxGatewayForwardsPerTarget() {
  const int32_t bound = KorConfigMaxGatewayForwards();
  const int32_t v = IntOrDefault(KOR_KEY_MAX_GATEWAY_FORWARDS_PER_TARGET, 0);
  if (v < 1) return bound / 2 + bound % 2;
  return v > bound ? bound : v;
}

// Here 0 is kept as "cut at once", and only negative values fall back to 2000.
int32_t KorConfigStopDrainTimeout() {
  const int32_t v = IntOrDefault(KOR_KEY_STOP_DRAIN_TIMEOUT, KOR_DEFAULT_STOP_DRAIN_TIMEOUT);
  return v < 0 ? KOR_DEFAULT_STOP_DRAIN_TIMEOUT : v;
}

int32_t KorConfigParkedThreadTimeout() {
  const int32_t v = IntOrDefault(KOR_KEY_PARKED_THREAD_TIMEOUT, KOR_DEFAULT_PARKED_THREAD_TIMEOUT);
  return v < 0 ? KOR_DEFAULT_PARKED_THREAD_TIMEOUT : v;
}

int32_t KorConfigMaxConnectionsPerPeer() {
  const int32_t v =
      IntOrDefault(KOR_KEY_MAX_CONNECTIONS_PER_PEER, KOR_DEFAULT_MAX_CONNECTIONS_PER_PEER);
  return v < 1 ? KOR_DEFAULT_MAX_CONNECTIONS_PER_PEER : v;
}

// Here 0 is kept to mean no limit.
int32_t KorConfigConnectionIdleTimeout() {
  const int32_t v =
      IntOrDefault(KOR_KEY_CONNECTION_IDLE_TIMEOUT, KOR_DEFAULT_CONNECTION_IDLE_TIMEOUT);
  return v < 0 ? KOR_DEFAULT_CONNECTION_IDLE_TIMEOUT : v;
}

// Here 0 is kept, and per its key's description it then defers to the idle time-out.
int32_t KorConfigFirstRequestTimeout() {
  const int32_t v = IntOrDefault(KOR_KEY_FIRST_REQUEST_TIMEOUT, KOR_DEFAULT_FIRST_REQUEST_TIMEOUT);
  return v < 0 ? KOR_DEFAULT_FIRST_REQUEST_TIMEOUT : v;
}
