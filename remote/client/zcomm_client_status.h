// The client's session states that its server manager keeps and the receive thread and
// the remote-class glue look at.
#pragma once

#include <cstdint>

// Remote-access status of the session.
enum : uint32_t {
  ZCOMM_REMOTE_ACCESS_NONE = 0,
  ZCOMM_REMOTE_ACCESS_STARTING = 1,
  ZCOMM_REMOTE_ACCESS_INIT_RECEIVED = 2,
  ZCOMM_REMOTE_ACCESS_RUNNING = 3,
  ZCOMM_REMOTE_ACCESS_RESTART = 4,
  ZCOMM_REMOTE_ACCESS_ENDING = 5,
};

// Receive status of the initial GUI data (written by the receive thread).
enum : uint32_t {
  ZCOMM_BEFORE_RECV_INIT_GUI = 0,
  ZCOMM_DURING_RECV_INIT_GUI = 1,
  ZCOMM_FAILURE_RECV_INIT_GUI = 2,
  ZCOMM_SUCCESS_RECV_INIT_GUI = 3,
};
