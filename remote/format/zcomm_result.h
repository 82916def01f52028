// The remote GUI's internal result codes: 0, or a negative code that is also logged.
// The public result table turns them into the codes callers outside see.
#pragma once

#include <cstdint>

constexpr int32_t ZCOMM_OK = 0;
constexpr int32_t ZCOMM_ERR_FAILURE = -1;
constexpr int32_t ZCOMM_ERR_NO_OWN_OBJECT = -2;  // kor.conf names no local object of ours
constexpr int32_t ZCOMM_ERR_REMOTE_CALL = -3;    // a remote call failed, or versions differ
constexpr int32_t ZCOMM_ERR_ARGUMENT = -4;
constexpr int32_t ZCOMM_ERR_NO_MEMORY = -5;  // also an element too large for a packet
constexpr int32_t ZCOMM_ERR_WAIT_CLIENTS_FULL = -6;
constexpr int32_t ZCOMM_ERR_PATH_NOT_FOUND = -7;  // an object path of the GUI data
constexpr int32_t ZCOMM_ERR_UNKNOWN_TYPE = -8;
constexpr int32_t ZCOMM_ERR_NOT_INITIALIZED = -9;
constexpr int32_t ZCOMM_ERR_ALREADY_INITIALIZED = -10;
constexpr int32_t ZCOMM_ERR_FINALIZED = -11;
constexpr int32_t ZCOMM_ERR_REMOTE_ACCESS_STATE = -12;
constexpr int32_t ZCOMM_ERR_ALREADY_CONNECTED = -13;
constexpr int32_t ZCOMM_ERR_NOT_CONNECTED = -14;
constexpr int32_t ZCOMM_ERR_SERVER_NOT_FOUND = -15;
constexpr int32_t ZCOMM_ERR_GATEWAY_NOT_FOUND = -16;
constexpr int32_t ZCOMM_ERR_SERVER = -17;  // a ZCommServer implementation failed
constexpr int32_t ZCOMM_ERR_CLIENT = -18;  // a ZCommClient implementation failed
constexpr int32_t ZCOMM_ERR_KOR_RESOURCE = -19;
constexpr int32_t ZCOMM_ERR_KOR_STATE = -20;
constexpr int32_t ZCOMM_ERR_NOT_ENDING = -21;
constexpr int32_t ZCOMM_ERR_ENDING = -22;
constexpr int32_t ZCOMM_ERR_NOT_STARTED = -23;
constexpr int32_t ZCOMM_ERR_BUSY = -24;
constexpr int32_t ZCOMM_ERR_NOT_OPERATOR = -25;  // another client or the local user operates
constexpr int32_t ZCOMM_ERR_NOT_RUNNING = -39;   // guiclient's refusal by session state
