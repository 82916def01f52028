// Screen captures: the capture settings (prefix, next number, folder) kept in
// "WPXMenu.ini", the numbered BMP files of the panel's bitmap, and the checks of the
// texts a person types for them. Texts are UTF-8; '/' separates folders and an
// absolute path stands where a drive would. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Longest path (and longest prefix + 5) a capture takes, terminator included.
constexpr size_t SHELL_CAPTURE_MAX_PATH = 260;

// Reads [CAPTURE] from "WPXMenu.ini" in the program folder when a file of exactly that
// name is there, else from "Capture.ini" (never written). FILEPREFIX (at most 15
// characters; empty, missing or not a plain file name: "Capture"), FILENUMBER (missing
// or negative: 0), SAVEFOLDER (at most 200 characters; empty or missing: the program
// folder's "Capture/"; not absolute: the same, logged). Returns 1.
int ShellReadCaptureConfig();
// Writes [CAPTURE] FILEPREFIX, FILENUMBER (all its digits) and SAVEFOLDER (as set, not
// normalised) to "WPXMenu.ini" in the program folder, creating it when absent, in one
// replacement of the file. False (logged; why, when given, gets "<file>: <reason>") when
// the file could not be written: it then stays as it was.
bool ShellWriteCaptureConfig(std::string* why = nullptr);
// "<file>: <reason>" of the last save that failed; empty when the last one succeeded or
// none was tried. The program reports it at exit: the next number is lost with it.
const std::string& ShellCaptureConfigSaveFailure();

void ShellSetCapturePrefix(const std::string& prefix);
const std::string& ShellGetCapturePrefix();
void ShellSetCaptureNumber(uint32_t number);
uint32_t ShellGetCaptureNumber();
// number + 1, or 0 when that would be 65536 (a larger number read from a file goes on).
void ShellNextCaptureNumber();

// Stores the folder setting (empty: the program folder's "Capture/") and normalises it.
int ShellSetCaptureFolder(const std::string& folder);
const std::string& ShellGetCaptureFolderSetting();
// The normalised folder is the setting with a '/' at the end; 1.
int ShellNormalizeCaptureFolder();
const std::string& ShellGetCaptureFolder();

// prefix + the number in at least five digits + ".bmp"; 0 (out unchanged) when the
// prefix's length + 5 exceeds 260.
int ShellFormatCaptureFileName(std::string* out);

// The Capture command: ShellWriteBmpFile, then the next number whatever happened.
void ShellCaptureScreen();
// Writes the panel's screen bitmap to the normalised folder + the file name, making
// the folders first. 1 when a file was attempted; 0 when the path is too long, the
// folders cannot be made or there is no bitmap.
int ShellWriteBmpFile();
// Makes every missing folder of an absolute path; 1 when the whole path is a folder
// afterwards, else 0 (also for null, empty, relative or "/").
int ShellCreateFolderPath(const char* path);

// True for a non-empty text of decimal digits only.
bool ShellIsDigits(const std::string& text);
// 0 valid, 1 empty or not all digits, 2 longer than 5 characters, 3 above 65535.
int ShellIsValidCaptureNumber(const std::string& text);
// Folder mode: 0 for an absolute path without forbidden characters, -1 for an empty
// or relative one (checked first), -2 for a forbidden character. Name mode: -2 for a
// forbidden character or '/', else -1 (0 never: a name has no root). Forbidden:
// '\', ',', ';', '*', '?', '"', '<', '>', '|', ':' and control characters.
int ShellCheckFolderName(const std::string& text, bool folderMode);

// Back to the start values (prefix "Capture", number 0, the default folder); tests.
void ShellResetCaptureConfig();

// Writes the panel window's picture as it stands to path (a 24-bit BMP) and says so on
// standard output ("picture written to PATH"); false, logged with the program's name,
// when there is no picture or it cannot be written.
bool ShellWritePanelPicture(const std::string& path, const char* program);
