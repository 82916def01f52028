// The middleware configuration: one file of key=value lines ("kor.conf") read at runtime
// start. Modules ask for settings by key; three settings may change while running.
#pragma once

#include <cstdint>

constexpr char KOR_CONFIG_DEFAULT_FILE[] = "kor.conf";

// Network type entries: one per listener / broadcast network.
enum : uint32_t {
  KOR_NETWORK_TCP = 1,
  KOR_NETWORK_UDP = 2,
};
enum : uint32_t {
  KOR_SERVER_ITERATIVE = 0,
  KOR_SERVER_CONCURRENT = 1,
};

struct KorNetworkType {
  uint32_t networkType = 0;
  char parameter[256] = {};
  uint32_t serverModel = 0;
};

// Keys whose numbers callers read, with their defaults and the ranges load checks.
constexpr char KOR_KEY_NETWORK_TYPE[] = "NetworkType";
constexpr char KOR_KEY_NETWORK_PARAM[] = "NetworkParam";
constexpr char KOR_KEY_SERVER_MODEL[] = "ServerModel";
constexpr char KOR_KEY_SESSION_TIMEOUT[] = "SessionTimeout";  // s, 1..108000
constexpr int32_t KOR_DEFAULT_SESSION_TIMEOUT = 300;
// Sessions one process keeps at once (1..1000000): a full table first gives up the oldest
// idle session whose handshake never finished, else refuses a new one.
constexpr char KOR_KEY_MAX_SESSIONS[] = "MaxSessions";
constexpr int32_t KOR_DEFAULT_MAX_SESSIONS = 4096;
constexpr char KOR_KEY_CONNECTION_TIMEOUT[] = "ConnectionTimeout";  // ms, 1..30000 or -1
constexpr int32_t KOR_DEFAULT_CONNECTION_TIMEOUT = 2000;
constexpr char KOR_KEY_RESPONSE_TIMEOUT[] = "ResponseTimeout";  // ms, 1..3600000 or -1
constexpr int32_t KOR_DEFAULT_RESPONSE_TIMEOUT = 1000;
constexpr char KOR_KEY_MAX_REQUEST_RETRIES[] = "MaxRequestRetries";  // 0..1024
constexpr int32_t KOR_DEFAULT_MAX_REQUEST_RETRIES = 3;
constexpr char KOR_KEY_ENABLE_SET_CONFIG[] = "EnableSetConfig";
constexpr char KOR_KEY_MAX_LOOKUP_RETRIES[] = "MaxLookupRetries";  // 0..1024
constexpr int32_t KOR_DEFAULT_MAX_LOOKUP_RETRIES = 3;
constexpr char KOR_KEY_LOOKUP_RESPONSE_TIMEOUT[] = "LookupResponseTimeout";  // ms, 0..3600000
constexpr int32_t KOR_DEFAULT_LOOKUP_RESPONSE_TIMEOUT = 5000;
constexpr char KOR_KEY_DYNAMIC_NAME_RESOLVER[] = "DynamicNameResolver";
constexpr char KOR_KEY_DYNAMIC_CIPHER[] = "DynamicCipher";
constexpr char KOR_KEY_ALGORITHM_LIST[] = "AlgorithmList";
constexpr char KOR_KEY_DYNAMIC_CIPHER_DIVISION_COUNT[] = "DynamicCipherDivisionCount";
constexpr char KOR_KEY_MIN_CIPHER_KEY_TIMEOUT[] = "MinCipherKeyTimeout";
constexpr char KOR_KEY_MAX_CIPHER_KEY_TIMEOUT[] = "MaxCipherKeyTimeout";
constexpr char KOR_KEY_CHALLENGE_RESPONSE[] = "ChallengeResponse";
constexpr char KOR_KEY_WRITE_KEY_TIMEOUT[] = "WriteKeyTimeout";  // s, 1..108000
constexpr int32_t KOR_DEFAULT_WRITE_KEY_TIMEOUT = 10;
constexpr char KOR_KEY_ENABLE_CMAC[] = "EnableCMAC";
// 1 (the default): the CMAC of requests and replies covers the header's session id and
// sequence word too; 0: the body alone, as a peer that does not cover them makes it.
constexpr char KOR_KEY_CMAC_COVERS_HEADER[] = "CmacCoversHeader";
constexpr char KOR_KEY_ENABLE_BROADCAST[] = "EnableBroadcast";
constexpr char KOR_KEY_ENABLE_STARTUP_DISCOVER[] = "EnableStartupDiscover";
constexpr char KOR_KEY_ENABLE_STARTUP_BIND[] = "EnableStartupBind";
constexpr char KOR_KEY_SERVER_SE_TIMEOUT[] = "ServerSETimeout";  // ms; negative means 20000
constexpr int32_t KOR_DEFAULT_SERVER_SE_TIMEOUT = 20000;
// Read by no one: listeners report their start on a condition the start waits on, so there
// is no poll step to set. A file that sets it is told so at load.
constexpr char KOR_KEY_SERVER_SE_INTERVAL[] = "ServerSEInterval";
constexpr char KOR_KEY_BROADCAST_ERROR_QUEUE_SIZE[] = "BroadcastErrorQueueSize";  // 1..255
constexpr int32_t KOR_DEFAULT_BROADCAST_ERROR_QUEUE_SIZE = 8;
constexpr char KOR_KEY_TRANSFER_SETTING_SOURCE[] = "TransferSettingSource";
constexpr char KOR_KEY_GATEWAY_RECV[] = "GatewayRecv";
constexpr char KOR_KEY_GATEWAY_SEND[] = "GatewaySend";
constexpr char KOR_KEY_GATEWAY_OBJECT_SOURCE[] = "GatewayObjectSource";
constexpr char KOR_KEY_LOCAL_OBJECTS_SOURCE[] = "LocalObjectsSource";
constexpr char KOR_DEFAULT_LOCAL_OBJECTS_SOURCE[] = "objects.local";
constexpr char KOR_KEY_NAME_SETTING_SOURCE[] = "NameSettingSource";
constexpr char KOR_DEFAULT_NAME_SETTING_SOURCE[] = "name.ini";
constexpr char KOR_KEY_CLASS_SETTING_SOURCE[] = "ClassSettingSource";
constexpr char KOR_DEFAULT_CLASS_SETTING_SOURCE[] = "class.ini";
constexpr char KOR_KEY_NETWORK_CONFIG_SOURCE[] = "NetworkConfigSource";
constexpr char KOR_DEFAULT_NETWORK_CONFIG_SOURCE[] = "network.ini";
constexpr char KOR_KEY_KEY_SETTING_SOURCE[] = "KeySettingSource";
constexpr char KOR_KEY_LOG_COLLECTOR_NAME[] = "LogCollectorName";
constexpr char KOR_KEY_DEFAULT_ENCRYPTION_KEY[] = "DefaultEncryptionKey";
constexpr char KOR_KEY_BROADCAST_ENCRYPTION_KEY[] = "BroadcastEncryptionKey";
constexpr char KOR_KEY_BROADCAST_KEY_SOURCE[] = "BroadcastKeySource";
constexpr char KOR_KEY_ENCRYPTION_KEY_FILE[] = "EncryptionKeyFile";
constexpr char KOR_KEY_ENCRYPTION_KEY_POS[] = "EncryptionKeyPos";
constexpr char KOR_KEY_ENABLE_ENCRYPTION[] = "EnableEncryption";
constexpr char KOR_KEY_ENCRYPTION_PORTING[] = "EncryptionPorting";
constexpr char KOR_KEY_NOTIFY_ENCRYPTION_KEY[] = "NotifyEncryptionKey";
constexpr char KOR_KEY_DEBUG_NAME_RESOLVER[] = "DebugNameResolver";
// Bounds of one TCP listener: connections held at once, of those from one peer address,
// and the time (ms) within which a connection must deliver a whole request, counted from
// accept and from the end of each reply (0: no limit).
constexpr char KOR_KEY_MAX_CONNECTIONS[] = "MaxConnections";  // below 1 means 256
constexpr int32_t KOR_DEFAULT_MAX_CONNECTIONS = 256;
constexpr char KOR_KEY_MAX_CONNECTIONS_PER_PEER[] = "MaxConnectionsPerPeer";  // below 1: 64
constexpr int32_t KOR_DEFAULT_MAX_CONNECTIONS_PER_PEER = 64;
constexpr char KOR_KEY_CONNECTION_IDLE_TIMEOUT[] = "ConnectionIdleTimeout";  // negative: 60000
constexpr int32_t KOR_DEFAULT_CONNECTION_IDLE_TIMEOUT = 60000;
// The time (ms) within which a new connection must deliver its first whole request, and
// each one after until a request passed its checks; at most the idle time-out (0: the
// idle time-out alone).
constexpr char KOR_KEY_FIRST_REQUEST_TIMEOUT[] = "FirstRequestTimeout";  // negative: 3000
constexpr int32_t KOR_DEFAULT_FIRST_REQUEST_TIMEOUT = 3000;
// Requests one gateway process forwards at once; one more is answered -43.
constexpr char KOR_KEY_MAX_GATEWAY_FORWARDS[] = "MaxGatewayForwards";  // below 1 means 64
constexpr int32_t KOR_DEFAULT_MAX_GATEWAY_FORWARDS = 64;
// Of those, the requests from one source address; one more from it is answered -43, so
// that one peer cannot hold every forward.
constexpr char KOR_KEY_MAX_GATEWAY_FORWARDS_PER_PEER[] = "MaxGatewayForwardsPerPeer";
// Of those, the requests towards one target address; one more to it is answered -43, so
// that forwards to a target that never answers leave room for calls to the others.
constexpr char KOR_KEY_MAX_GATEWAY_FORWARDS_PER_TARGET[] = "MaxGatewayForwardsPerTarget";
// At server stop, the time (ms) the requests being served get to send their replies
// before every connection is cut (0: cut at once).
constexpr char KOR_KEY_STOP_DRAIN_TIMEOUT[] = "StopDrainTimeout";  // negative means 2000
constexpr int32_t KOR_DEFAULT_STOP_DRAIN_TIMEOUT = 2000;
// The time (ms) a thread of a Concurrent listener that has served a relay request waits
// for its next turn before it ends (0: it ends at once).
constexpr char KOR_KEY_PARKED_THREAD_TIMEOUT[] = "ParkedThreadTimeout";  // negative: 2000
constexpr int32_t KOR_DEFAULT_PARKED_THREAD_TIMEOUT = 2000;
// UDP port of the broadcast naming; the same in every process of one network.
constexpr char KOR_KEY_BROADCAST_PORT[] = "BroadcastPort";  // 1..65535
constexpr int32_t KOR_DEFAULT_BROADCAST_PORT = 65255;

// Reads, checks and completes the configuration; null or "" reads "kor.conf". 0; -6 when
// the file cannot be read; -5 for an invalid value or network list; -12 out of memory;
// -10 when already loaded. On failure nothing stays loaded.
int32_t KorConfigLoad(const char* path);
// Frees everything; the configuration then answers as before loading.
void KorConfigFree();

// The value text, owned by the store (read it at once), or null when absent or not loaded.
// The three run-time settings are refused (null, logged): read them with KorConfigGetInt.
const char* KorConfigGet(const char* key);
// The value when its whole text is a decimal integer (an empty text reads as 0), else the
// default; -7 for a null key; -63 when the configuration cannot be locked (not loaded).
int32_t KorConfigGetInt(const char* key, int32_t defaultValue);
// Entries of the network type list; -1 before load.
int32_t KorConfigGetNetworkTypeCount();
// The entry, or null out of range.
const KorNetworkType* KorConfigGetNetworkType(int32_t index);
// Changes "ConnectionTimeout", "ResponseTimeout" or "MaxRequestRetries" to a whole number
// within its range, only when "EnableSetConfig" is 1. Refusals are logged.
void KorConfigSet(const char* key, const char* value);

// The settings whose default or fallback rule is part of their meaning.
int32_t KorConfigConnectionTimeout();  // ms; -1 waits without limit
int32_t KorConfigResponseTimeout();    // ms; -1 waits without limit
int32_t KorConfigMaxRequestRetries();
int32_t KorConfigSessionTimeout();           // s
int32_t KorConfigServerSETimeout();          // ms; negative gives 20000
int32_t KorConfigBroadcastErrorQueueSize();  // outside 1..255 gives 8
int32_t KorConfigMaxConnections();           // below 1 gives 256
int32_t KorConfigMaxGatewayForwards();       // below 1 gives 64
// Below 1 gives a quarter of MaxGatewayForwards, rounded up; above it, MaxGatewayForwards.
int32_t KorConfigMaxGatewayForwardsPerPeer();
// Below 1 gives half of MaxGatewayForwards, rounded up; above it, MaxGatewayForwards.
int32_t KorConfigMaxGatewayForwardsPerTarget();
int32_t KorConfigStopDrainTimeout();         // ms; negative gives 2000
int32_t KorConfigParkedThreadTimeout();      // ms; negative gives 2000
int32_t KorConfigMaxConnectionsPerPeer();    // below 1 gives 64
int32_t KorConfigConnectionIdleTimeout();    // ms; 0 no limit; negative gives 60000
int32_t KorConfigFirstRequestTimeout();      // ms; 0 the idle time-out; negative gives 3000
