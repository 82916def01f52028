/*
 * Sends a request to a reserved tool object in another process in two ways: through a remote
 * proxy's normal call path, or as one exchange on a client's current connection and session.
 */
#include "kor/src/tool/korti_call.h"

#include <cstdint>

#include "kor/src/kor_result.h"
#include "kor/src/quillnet/qni_client.h"
#include "kor/src/util/kor_log.h"

int32_t KortiCallReserved(KorObject* proxy, const char* toolName, const KorMethod* method,
                          std::span<const KorValue> in, std::span<const KorDest> out) {
  // A local proxy is refused because the request must travel to the process behind it.
  if (proxy == nullptr || toolName == nullptr || method == nullptr || proxy->isLocal()) {
    KOR_LOG(KOR_LOG_ERROR, "KortiCallReserved - invalid argument");
    return KOR_ERR_INVALID_ARGUMENT;
  }
  KorCall* call = nullptr;
  int32_t rc = proxy->prepareCall(method, &call);
  if (rc != KOR_OK) return rc;
  rc = QniInvoke(proxy, toolName, call, in, out);
  // The call record is released whether or not the invoke succeeded.
  proxy->releaseCall(call);
  return rc;
}

int32_t KortiCallOnce(QniClient* client, const char* toolName, const KorMethod* method,
                      std::span<const KorValue> in, std::span<const KorDest> out) {
  if (client == nullptr || toolName == nullptr || method == nullptr) {
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // The call record only carries the method and the reply; no object is needed.
  KorCall call;
  call.method = method;
  int32_t rc = QniClientExchange(client, toolName, &call, in, out);
  // The reply buffer is freed here, so STRING out-values that point into it dangle after return.
  delete[] call.reply;
  // The sequence advances even after a failure and wraps within 31 bits: 0x7FFFFFFF becomes 0,
  // never negative.
  client->sequence = static_cast<int32_t>((static_cast<uint32_t>(client->sequence) + 1u) &
                                          0x7FFFFFFFu);
  if (rc == KOR_ERR_RECEIVE_TIMEOUT) rc = KOR_ERR_HANDSHAKE_TIMEOUT;
  return rc;
}
