/*
 * Serves and calls the five reconfiguration methods of the network-configuration tool. A skeleton
 * casts the served object and stores the request's session on it. It then decodes the arguments,
 * runs the matching body with that session, clears the session again and sends the body's result
 * as the reply. Each body first requires a session whose cipher has a key, then passes the work to
 * the name resolver's reconfiguration. The member stubs run the same bodies directly for a local
 * object, or make the remote call for a proxy.
 */
#include "kor/src/tool/korti_network_config.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "kor/src/classes/class_loader.h"
#include "kor/src/kor_result.h"
#include "kor/src/tool/korti_class.h"
#include "kor/src/name/name_reconfig.h"
#include "kor/src/name/name_resolver.h"
#include "kor/src/quillnet/kor_agent.h"
#include "kor/src/quillnet/kor_session.h"
#include "kor/src/quillnet/qni_server.h"
#include "kor/src/security/cipher_context.h"
#include "kor/src/util/kor_log.h"

namespace {

int32_t StartSkeleton(KorObject* object, KorRequest* request);
int32_t StopSkeleton(KorObject* object, KorRequest* request);
int32_t ForceStopSkeleton(KorObject* object, KorRequest* request);
int32_t SetNetworkConfigSkeleton(KorObject* object, KorRequest* request);
int32_t SetLocalObjectSkeleton(KorObject* object, KorRequest* request);

// Argument and result type lists, each ended by nullptr: start takes a string and a bool, stop and
// forcestop a bool, the two line methods a string, and all five answer one INT32.
const KorTypeId kStartIn[] = {KOR_TYPE_STRING, KOR_TYPE_BOOL, nullptr};
const KorTypeId kBoolIn[] = {KOR_TYPE_BOOL, nullptr};
const KorTypeId kStringIn[] = {KOR_TYPE_STRING, nullptr};
const KorTypeId kResultOut[] = {KOR_TYPE_INT32, nullptr};

}  // namespace

// All five records carry the reconfigurable mode, so they stay callable while the reconfiguration
// they drive refuses other calls.
const KorMethod KortiNetworkConfigStartMethod{"start", StartSkeleton, kStartIn, kResultOut,
                                              KOR_METHOD_RECONFIGURABLE};
const KorMethod KortiNetworkConfigStopMethod{"stop", StopSkeleton, kBoolIn, kResultOut,
                                             KOR_METHOD_RECONFIGURABLE};
const KorMethod KortiNetworkConfigForceStopMethod{"forcestop", ForceStopSkeleton, kBoolIn,
                                                  kResultOut, KOR_METHOD_RECONFIGURABLE};
const KorMethod KortiNetworkConfigSetNetworkConfigMethod{
    "setNetworkConfig", SetNetworkConfigSkeleton, kStringIn, kResultOut,
    KOR_METHOD_RECONFIGURABLE};
const KorMethod KortiNetworkConfigSetLocalObjectMethod{
    "setLocalObject", SetLocalObjectSkeleton, kStringIn, kResultOut, KOR_METHOD_RECONFIGURABLE};

namespace {

// One list drives both registration and removal, so both walk the records in the same order.
const KorMethod* const kMethods[] = {
    &KortiNetworkConfigStartMethod, &KortiNetworkConfigStopMethod,
    &KortiNetworkConfigForceStopMethod, &KortiNetworkConfigSetNetworkConfigMethod,
    &KortiNetworkConfigSetLocalObjectMethod};

// ---- Local bodies: the reconfiguration for the caller's session. ----

// A session without a key: anyone who can reach the port could rewrite the name files.
int32_t CheckSession(const KorSession* session) {
  // A null session, as for a local stub called outside a served request, is refused with -7 before
  // any key is looked up. A failed lookup, or a session whose cipher is none, gives
  // KOR_ERR_ACCESS_DENIED.
  if (session == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  KorCipherKeySpec spec;
  KorErrorInfo error;
  if (KorSessionCipherLookupKey(session->cipher, KOR_CIPHER_SELECT_SESSION, &spec, &error) !=
          KOR_OK ||
      spec.cipherId == KOR_CIPHER_NONE) {
    KOR_LOG(KOR_LOG_ERROR, "Network configuration refused on session 0x%08X without a key.",
            session->id);
    return KOR_ERR_ACCESS_DENIED;
  }
  return KOR_OK;
}

int32_t StartBody(const KorSession* session, const char* text, uint8_t keepComments) {
  // The text must be present, but only keepComments reaches the reconfiguration.
  if (text == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t result = CheckSession(session);
  return result != KOR_OK ? result : KorNameReconfigBegin(session, keepComments);
}

int32_t StopBody(const KorSession* session, uint8_t rollback, bool force) {
  const int32_t result = CheckSession(session);
  if (result != KOR_OK) return result;
  // A forced end passes no session id, so it ends the reconfiguration whichever session began it;
  // a normal end passes the caller's id.
  return force ? KorNameReconfigForceEnd(rollback) : KorNameReconfigEnd(session->id, rollback);
}

int32_t LineBody(const KorSession* session, const char* line, bool network) {
  if (line == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t result = CheckSession(session);
  if (result != KOR_OK) return result;
  return network ? KorNameReconfigNetworkLine(session, line)
                 : KorNameReconfigLocalObjectLine(session, line);
}

// ---- Skeletons. ----

// The reply carries the body's result; the skeleton answers only the reply's own failure.
int32_t Reply(KorObject* object, KorRequest* request, int32_t result) {
  const KorValue reply[] = {KorValue::Int32(result)};
  // Any non-negative setReply result is folded to 0, so the skeleton returns 0 or the reply's own
  // failure, while a refused body still travels as the reply value.
  return std::min(object->setReply(request, reply), 0);
}

KortiNetworkConfig* Served(KorObject* object, KorRequest* request) {
  auto* tool = dynamic_cast<KortiNetworkConfig*>(object);
  // The session is stored on the object so that the body, and any stub called during the request,
  // sees the caller. An object that is not a tool gets nothing stored, and its skeleton answers
  // -7.
  if (tool != nullptr) tool->setCallerSession(KorAgentSession(request));
  return tool;
}

int32_t StartSkeleton(KorObject* object, KorRequest* request) {
  const char* text = nullptr;
  uint8_t keep = 0;
  const KorDest args[] = {KorDest::String(&text), KorDest::Bool(&keep)};
  KortiNetworkConfig* tool = Served(object, request);
  // With no tool, or with arguments that do not decode, the request fails with -7 and no reply is
  // set here.
  if (tool == nullptr || tool->getArgs(request, args) != KOR_OK) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t result = StartBody(tool->callerSession(), text, keep);
  // Cleared before replying, so a later local stub call outside a request sees a null session and
  // is refused.
  tool->setCallerSession(nullptr);
  return Reply(tool, request, result);
}

// Shared by stop and forcestop, which differ only in force.
int32_t EndSkeleton(KorObject* object, KorRequest* request, bool force) {
  uint8_t rollback = 0;
  const KorDest args[] = {KorDest::Bool(&rollback)};
  KortiNetworkConfig* tool = Served(object, request);
  if (tool == nullptr || tool->getArgs(request, args) != KOR_OK) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t result = StopBody(tool->callerSession(), rollback, force);
  tool->setCallerSession(nullptr);
  return Reply(tool, request, result);
}

int32_t StopSkeleton(KorObject* object, KorRequest* request) {
  return EndSkeleton(object, request, false);
}

int32_t ForceStopSkeleton(KorObject* object, KorRequest* request) {
  return EndSkeleton(object, request, true);
}

int32_t LineSkeleton(KorObject* object, KorRequest* request, bool network) {
  const char* line = nullptr;
  const KorDest args[] = {KorDest::String(&line)};
  KortiNetworkConfig* tool = Served(object, request);
  if (tool == nullptr || tool->getArgs(request, args) != KOR_OK) return KOR_ERR_INVALID_ARGUMENT;
  const int32_t result = LineBody(tool->callerSession(), line, network);
  tool->setCallerSession(nullptr);
  return Reply(tool, request, result);
}

int32_t SetNetworkConfigSkeleton(KorObject* object, KorRequest* request) {
  return LineSkeleton(object, request, true);
}

int32_t SetLocalObjectSkeleton(KorObject* object, KorRequest* request) {
  return LineSkeleton(object, request, false);
}

// ---- Stubs. ----

// The standard remote call: prepare, invoke, release; the method's result in *result.
int32_t Call(KorObject* object, const KorMethod* method, std::span<const KorValue> in,
             int32_t* result) {
  // An object that is not a KorObject is refused with KOR_ERR_WRONG_CLASS before any call is
  // prepared.
  if (!KorIsKindOf(object, KorObjectClass())) return KOR_ERR_WRONG_CLASS;
  const KorDest out[] = {KorDest::Int32(result)};
  KorCall* call = nullptr;
  int32_t rc = object->prepareCall(method, &call);
  if (rc != KOR_OK) return rc;
  rc = object->invoke(call, in, out);
  // Released whatever invoke answered, so a failed invoke does not skip the release.
  object->releaseCall(call);
  // A negative invoke result is returned as the call's failure. Otherwise the method's answer, for
  // example KOR_ERR_ACCESS_DENIED from the remote CheckSession, is both stored in *result and
  // returned.
  return rc < 0 ? rc : *result;
}

// ---- Class. ----


}  // namespace

KorClass* KortiNetworkConfigClass() {
  return KortiClassRecord<KortiNetworkConfig>::Get(KORTI_NETWORK_CONFIG_CLASS, KOR_CLASS_DYNAMIC);
}

// For a local object the body runs with callerSession_, which is null unless a skeleton is serving
// a request; its result is both stored and returned. A proxy makes the remote start call instead.
int32_t KortiNetworkConfig::start(const char* text, uint8_t keepComments, int32_t* result) {
  if (text == nullptr || result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (isLocal()) return *result = StartBody(callerSession_, text, keepComments);
  const KorValue in[] = {KorValue::String(text), KorValue::Bool(keepComments)};
  return Call(this, &KortiNetworkConfigStartMethod, in, result);
}

// Same pattern as start: a normal end locally, the stop record remotely.
int32_t KortiNetworkConfig::stop(uint8_t rollback, int32_t* result) {
  if (result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (isLocal()) return *result = StopBody(callerSession_, rollback, false);
  const KorValue in[] = {KorValue::Bool(rollback)};
  return Call(this, &KortiNetworkConfigStopMethod, in, result);
}

// Like stop, but the body ends the reconfiguration without the owner's session id.
int32_t KortiNetworkConfig::forcestop(uint8_t rollback, int32_t* result) {
  if (result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (isLocal()) return *result = StopBody(callerSession_, rollback, true);
  const KorValue in[] = {KorValue::Bool(rollback)};
  return Call(this, &KortiNetworkConfigForceStopMethod, in, result);
}

// Locally LineBody with network true, remotely the setNetworkConfig record; setLocalObject below
// differs only in both.
int32_t KortiNetworkConfig::setNetworkConfig(const char* line, int32_t* result) {
  if (line == nullptr || result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (isLocal()) return *result = LineBody(callerSession_, line, true);
  const KorValue in[] = {KorValue::String(line)};
  return Call(this, &KortiNetworkConfigSetNetworkConfigMethod, in, result);
}

int32_t KortiNetworkConfig::setLocalObject(const char* line, int32_t* result) {
  if (line == nullptr || result == nullptr) return KOR_ERR_INVALID_ARGUMENT;
  if (isLocal()) return *result = LineBody(callerSession_, line, false);
  const KorValue in[] = {KorValue::String(line)};
  return Call(this, &KortiNetworkConfigSetLocalObjectMethod, in, result);
}

int32_t KortiNetworkConfigAddMethods() {
  // The class is registered first, and KortiNetworkConfigRemoveMethods unregisters it last.
  registerClass(KortiNetworkConfigClass());
  for (const KorMethod* method : kMethods) {
    const int32_t rc = KorInterfaceRegister(KOR_NAME_NETWORK_CONFIG_OBJECT, method);
    if (rc != KOR_OK) {
      // On the first failure, RemoveMethods unregisters all five records (also those not yet
      // registered) and the class, and then the failure is returned.
      KortiNetworkConfigRemoveMethods();
      return rc;
    }
  }
  return KOR_OK;
}

// Unregister results are not checked, so this also serves as the rollback path of
// KortiNetworkConfigAddMethods.
void KortiNetworkConfigRemoveMethods() {
  for (const KorMethod* method : kMethods) {
    KorInterfaceUnregister(KOR_NAME_NETWORK_CONFIG_OBJECT, method);
  }
  unregisterClass(KortiNetworkConfigClass());
}
