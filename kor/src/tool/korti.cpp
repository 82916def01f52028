#include "kor/src/tool/korti.h"

#include "kor/src/kor_result.h"

int32_t KortiStart(Korrt* /*runtime*/) { return KOR_OK; }

void KortiStop() {}
