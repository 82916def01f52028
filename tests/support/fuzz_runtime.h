// A folder of a fuzz target's own for a middleware runtime: under /tmp, with freshly made
// secrets in use. At exit the runtime is shut down, the secrets let go and the folder
// removed. The fuzz targets and their seed replays share it.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// Makes <parent>/<prefix>_XXXXXX with a new kor.secrets (mode 0600) and uses it; false
// when that fails. Once per process.
bool FuzzFolderMake(const char* prefix, const char* parent = "/tmp");
// A file of the folder.
std::string FuzzFolderFile(const std::string& name);
void FuzzFolderWrite(const std::string& name, const std::string& text);
// Secrets with fixed values (the key writer's and the key file's committed seeds are
// encrypted under them).
std::string FuzzFixedSecrets();
// Writes text as the folder's kor.secrets (mode 0600) and uses it from now on.
bool FuzzFolderUseSecrets(const std::string& text);
// For a target that starts no runtime: the folder is removed at exit.
void FuzzFolderRemoveAtExit();
// Starts the runtime from the folder's kor.conf: KorRuntimeCreate's result. The clean-up
// at exit is registered here.
int32_t FuzzFolderStartRuntime();

}  // namespace testsupport
