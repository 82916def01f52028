// The network-configuration tool object "kortinetworkconfig": lets an administrator in
// another process replace this process's network records and local objects through the
// name resolver's reconfiguration (name_reconfig.h). Its five methods have mode 2, so they
// are served while the reconfiguration refuses every other call. A caller whose session
// is not encrypted (cipher "None") is refused with -76: the identity check lets every
// peer reach the reserved tool objects, so only a session key shows that the caller
// belongs to the installation.
#pragma once

#include <cstdint>

#include "kor/src/core/kor_object.h"

struct KorSession;

constexpr char KORTI_NETWORK_CONFIG_CLASS[] = "KortiNetworkConfig";

// Method records for "kortinetworkconfig", each answering INT32 (the reconfiguration's
// result):
//   start(STRING, BOOL keep comments)  begin; the text is required and otherwise unused
//   stop(BOOL rollback)                end for the caller's session
//   forcestop(BOOL rollback)           end without the owner check
//   setNetworkConfig(STRING line)      a network line
//   setLocalObject(STRING line)        a local-object line
extern const KorMethod KortiNetworkConfigStartMethod;
extern const KorMethod KortiNetworkConfigStopMethod;
extern const KorMethod KortiNetworkConfigForceStopMethod;
extern const KorMethod KortiNetworkConfigSetNetworkConfigMethod;
extern const KorMethod KortiNetworkConfigSetLocalObjectMethod;

// The class (dynamic: one instance per caller session). Its methods are caller stubs: for
// a remote object the remote call (the method's result in *result, the call's failure
// returned), for a local one the local body with the caller session that the skeleton
// stored for the request being served. They return the call's failure or *result; -7
// for null arguments, -22 for an object that is not a KorObject.
class KortiNetworkConfig : public KorObject {
 public:
  using KorObject::KorObject;

  virtual int32_t start(const char* text, uint8_t keepComments, int32_t* result);
  virtual int32_t stop(uint8_t rollback, int32_t* result);
  virtual int32_t forcestop(uint8_t rollback, int32_t* result);
  virtual int32_t setNetworkConfig(const char* line, int32_t* result);
  virtual int32_t setLocalObject(const char* line, int32_t* result);

  // The session of the request being served; null outside one.
  const KorSession* callerSession() const { return callerSession_; }
  void setCallerSession(const KorSession* session) { callerSession_ = session; }

 private:
  const KorSession* callerSession_ = nullptr;
};

KorClass* KortiNetworkConfigClass();

// The class and its five method records under "kortinetworkconfig". 0 or the first
// failure (what was registered is taken back).
int32_t KortiNetworkConfigAddMethods();
void KortiNetworkConfigRemoveMethods();
