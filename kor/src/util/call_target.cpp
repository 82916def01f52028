/*
 * Joins and splits call targets of the form object.method, logging each refusal. Join measures
 * both parts before writing anything, and Split cuts at the last dot into the fixed-size fields of
 * KorCallTarget.
 */
#include "kor/src/util/call_target.h"

#include <cstring>

#include "kor/src/kor_result.h"
#include "kor/src/util/kor_log.h"

int32_t KorCallTargetJoin(char* out, size_t capacity, const char* object, const char* method) {
  if (out == nullptr || object == nullptr || method == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCallTargetJoin - out=%p, object=%p, method=%p",
            static_cast<void*>(out), static_cast<const void*>(object),
            static_cast<const void*>(method));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  size_t objectLength = strlen(object);
  size_t methodLength = strlen(method);
  size_t need = objectLength + 1 + methodLength;
  // need excludes the NUL, so need >= capacity refuses when the NUL has no room. For example,
  // object "a.b" and method "run" need 7, so capacity 8 fits and capacity 7 is refused. The
  // INT32_MAX cap keeps the returned length representable, and the log shows need + 1, the bytes
  // required.
  if (capacity == 0 || need >= capacity || need > INT32_MAX) {
    KOR_LOG(KOR_LOG_ERROR, "KorCallTargetJoin - capacity=%zu, need=%zu", capacity, need + 1);
    if (capacity > 0) out[0] = '\0';
    return KOR_ERR_BUFFER_TOO_SMALL;
  }
  memcpy(out, object, objectLength);
  out[objectLength] = '.';
  memcpy(out + objectLength + 1, method, methodLength);
  out[need] = '\0';
  return static_cast<int32_t>(need);
}

int32_t KorCallTargetSplit(KorCallTarget* out, const char* target) {
  if (out == nullptr || target == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCallTargetSplit - out=%p, target=%p", static_cast<void*>(out),
            static_cast<const void*>(target));
    return KOR_ERR_INVALID_ARGUMENT;
  }
  // Example: "svc.timer.fire" splits into object "svc.timer" and method "fire". "obj." gives an
  // empty method and ".m" an empty object; both are accepted.
  const char* dot = strrchr(target, '.');
  if (dot == nullptr) {
    KOR_LOG(KOR_LOG_ERROR, "KorCallTargetSplit - no '.' in the target (%.64s)", target);
    return KOR_ERR_INVALID_CALL_NAME;
  }
  size_t objectLength = static_cast<size_t>(dot - target);
  size_t methodLength = strlen(dot + 1);
  // A cut name could name another object: refuse instead of cutting.
  if (objectLength >= sizeof out->object || methodLength >= sizeof out->method) {
    KOR_LOG(KOR_LOG_ERROR, "KorCallTargetSplit - object of %zu or method of %zu characters",
            objectLength, methodLength);
    return KOR_ERR_INVALID_CALL_NAME;
  }
  memcpy(out->object, target, objectLength);
  out->object[objectLength] = '\0';
  memcpy(out->method, dot + 1, methodLength);
  out->method[methodLength] = '\0';
  return KOR_OK;
}
