// Single-byte text helpers shared by the program and the platform.
#pragma once

#include <string>

namespace platform {

// "A" to "Z" become "a" to "z"; every other byte stays.
std::string LowerCase(const std::string& text);

// The folder part of a path, up to and including its last folder delimiter
// (empty when there is none), and the part after it.
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);

// The character that separates folders on this system, and a test for every
// character that separates folders (or drives) in a path.
char PathDelim();
bool IsPathDelimiter(char c);

}  // namespace platform
