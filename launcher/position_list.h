// The position list file: "save" writes arguments 3 and later, one directly
// after the other, into "pozice/save<argument 2>.txt" under the working folder.
#pragma once

#include <string>

#include "platform/command_line.h"

void SavePositionList(const platform::CommandLine& commandLine);

// True for a name part that keeps the file inside the folder: no "/" or "\",
// no other folder or drive delimiter of the system (":" on Windows), no
// control character. "." and ".." are plain here: behind "save" they give
// the names "save..txt" and "save...txt".
bool IsPlainNamePart(const std::string& namePart);
