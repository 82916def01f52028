// The challenge-response tool object: before ordinary calls on a new session the client
// proves that it holds the session's key, and the same exchange negotiates the dynamic
// cipher's algorithms and installs the first session key. Every runtime serves one static
// instance under KORTI_CHALLENGE_RESPONSE_NAME.
#pragma once

#include <cstdint>

#include "kor/src/core/kor_object.h"

struct KorCipherContext;
struct KorErrorInfo;
struct KorSession;

constexpr char KORTI_CHALLENGE_RESPONSE_NAME[] = "ovk.korobject.challenge_response";
constexpr char KORTI_CHALLENGE_RESPONSE_CLASS[] = "KortiChallengeResponse";
constexpr char KORTI_METHOD_CHALLENGE[] = "challenge";
constexpr char KORTI_METHOD_RESPONSE[] = "response";
constexpr char KORTI_METHOD_DISABLE[] = "disableChallengeResponse";
// Bytes of a challenge and of its answer.
constexpr uint32_t KOR_CHALLENGE_SIZE = 16;

// The three method records (mode 0):
//   challenge(STRING algorithm list, INT32 division count, UINT32 result buffer size)
//     -> BINARY challenge, INT32 result
//   response(BINARY response) -> INT32 result
//   disableChallengeResponse(STRING algorithm list, INT32 division count) -> INT32 result
extern const KorMethod KortiChallengeResponseChallengeMethod;
extern const KorMethod KortiChallengeResponseResponseMethod;
extern const KorMethod KortiChallengeResponseDisableMethod;

// The method record of the tool object for (object name, method name); null for other
// names.
const KorMethod* KortiChallengeResponseGetMethod(const char* objectName, const char* methodName);

// "ChallengeResponse" (default 1) above 0.
bool KorChallengeResponseEnabled();

// The answer to a challenge: the challenge bytes encrypted with the challenge key (the
// context's key in use; AES-128 with the installation's challenge key when that is cipher
// "None"). What the client sends and the agent expects. 0, or the failure's code with
// error set (-15 without the installation's secrets); -7 null arguments. *answer is freed
// with KorFree.
int32_t KorChallengeAnswer(const uint8_t* challenge, uint32_t length, uint8_t** answer,
                           uint32_t* answerLength, const KorCipherContext* context,
                           KorErrorInfo* error);

// The tool object's class (static: one instance per local name) and its own operations
// after the root ones. The three calls are caller stubs: a remote object of this class
// runs them on its peer. Each returns the invoke error or the remote result (-7 for null
// arguments, -22 for an object of another class).
class KortiChallengeResponse : public KorObject {
 public:
  using KorObject::KorObject;

  // Registers / removes the three method records under this object's name.
  virtual int32_t AddMethods();
  virtual int32_t RemoveMethods();
  virtual const KorMethod* FindMethod(const char* methodName) const;
  // out: the caller's buffer (pBuffer, size); its size travels as the third argument.
  virtual int32_t challenge(const char* algorithmList, int32_t divisionCount, KorBinary* out,
                            int32_t* result);
  virtual int32_t response(const uint8_t* bytes, uint32_t length, int32_t* result);
  virtual int32_t disableChallengeResponse(const char* algorithmList, int32_t divisionCount,
                                           int32_t* result);
};

KorClass* KortiChallengeResponseClass();

// The agent's challenge: 16 random bytes encrypted with the challenge key into out (whose
// size is the caller's buffer size; 16 bytes are written). 0 or the encryption's error; -49
// no binary, buffer or context, or size 0; -51 "ChallengeResponse" is 0; -12 a size below
// 16 or no memory.
int32_t KorChallengeCreate(KorBinary* out, const KorCipherContext* context);
// 0 when the response equals the answer to the session's stored challenge; -49 when it
// does not; -7 no response or no stored challenge; -12 the answer could not be made.
int32_t KorChallengeVerify(KorSession* session, const uint8_t* response, uint32_t length);
