// The position list file.
#include <gtest/gtest.h>

#include <cerrno>

#include "launcher/position_list.h"
#include "program_fixture.h"

namespace {

// Each test gets its own fake backend, but the runs inside one test share it. Tables that run the
// program repeatedly must therefore clear written files, recorded calls and folders themselves.
class SaveTest : public ProgramTest {};

// Argument 1 selects the save in either letter case, argument 2 becomes part of the file name, and
// the rest are joined as the contents. For example, "SAVE" "3" "120" "480" puts 120480 into
// save3.txt.
TEST_F(SaveTest, WritesArgumentsThreeAndLaterWithNoSeparator) {
    struct Case {
        std::vector<std::string> arguments;
        std::string file, bytes;
    } cases[] = {
        {{"save"}, "pozice/save.txt", ""},
        {{"save", "3"}, "pozice/save3.txt", ""},
        {{"SAVE", "3", "120", "480"}, "pozice/save3.txt", "120480"},
        {{"save", "Slot", "a b", "", "c"}, "pozice/saveSlot.txt", "a bc"},  // blanks kept, empty element no argument
        {{"save", "\xE9t\xE9", "\xFF"}, "pozice/save\xE9t\xE9.txt", "\xFF"},
    };
    for (const Case& c : cases) {
        // Without this, files from earlier rows would break the check that exactly one file was
        // written.
        sys().written.clear();
        EXPECT_EQ(Run(c.arguments), 0);
        ASSERT_EQ(sys().written.count(c.file), 1u) << c.file;
        EXPECT_EQ(sys().written.at(c.file), c.bytes);
        EXPECT_EQ(sys().written.size(), 1u);
    }
    EXPECT_TRUE(fb.Called("CreateDirectory pozice"));
}

TEST_F(SaveTest, TheFileHoldsTheHostsBytesOfTheArgumentsUnderTheNameOfItsText) {
    // The host's 8-bit form of "Quête" (one byte for "ê"); the name is a path,
    // taken as the program's text.
    sys().hostArguments = std::vector<std::string>{"save",
                                                   "P?\xED"
                                                   "b?h",
                                                   "Qu\xEAte", "1"};
    // The literals are split because a hex escape takes every hex digit that follows: joined, \xAD
    // and b would be read as one oversized escape.
    EXPECT_EQ(Run({"save",
                   "P\xC5\x99\xC3\xAD"
                   "b\xC4\x9Bh",
                   "Qu\xC3\xAAte", "1"}),
              0);
    // The name comes from the UTF-8 arguments, so the question marks in the host's form never
    // reach it. The contents keep the host's single byte EA instead of the UTF-8 pair C3 AA.
    EXPECT_EQ(sys().written, (std::map<std::string, std::string>{{"pozice/saveP\xC5\x99\xC3\xAD"
                                                                  "b\xC4\x9Bh.txt",
                                                                  "Qu\xEAte1"}}));

    // Their own count: arguments that split apart in the host's form are all written.
    sys().written.clear();
    // The program sees one argument after the name, the host's form has three that are not empty.
    // Stopping at the program's own count would write only "a".
    sys().hostArguments = std::vector<std::string>{"save", "3", "a", "", "b", "c"};
    EXPECT_EQ(Run({"save", "3", "a b"}), 0);
    EXPECT_EQ(sys().written.at("pozice/save3.txt"), "abc");
}

TEST_F(SaveTest, AnExistingFolderIsUsed) {
    sys().directories.insert("pozice");
    EXPECT_EQ(Run({"save", "1", "x"}), 0);
    EXPECT_EQ(sys().written.at("pozice/save1.txt"), "x");
}

TEST_F(SaveTest, AFailedSaveEndsWithExitCodeOneAndWritesNothing) {
    // A file "pozice" stops the folder from being made.
    sys().files.insert("pozice");
    EXPECT_EQ(Run({"save", "3", "120"}), 1);
    EXPECT_TRUE(sys().written.empty());
    EXPECT_FALSE(fb.Called("Snapshot"));
    EXPECT_FALSE(fb.CallsStartingWith("Box Application Error: Exception EInOutError").empty());

    // A refused write.
    sys().files.clear();
    // The blocking file has to go first, so that this run gets past the folder and fails at the
    // write.
    sys().replaceErrors["pozice/save3.txt"] = ENOSPC;
    EXPECT_EQ(Run({"save", "3", "120"}), 1);
    EXPECT_TRUE(sys().written.empty());
}

TEST_F(SaveTest, AFailureNamesThePathAndTheReasonOfTheStepThatFailed) {
    sys().namesPathsInErrors = true;
    struct Case {
        const char* id;
        // Both maps go from a path to the errno value that the step on that path fails with.
        std::map<std::string, int> createErrors, replaceErrors;
        std::string message;
    } cases[] = {
        // The folder cannot be made: its own reason, and no file is tried.
        {"folder", {{"pozice", EACCES}}, {}, "pozice: Access is denied."},
        {"folder-and-file", {{"pozice", EPERM}}, {{"pozice/save3.txt", ENOENT}}, "pozice: System error 1."},
        // The folder was made, the file is refused.
        {"file", {}, {{"pozice/save3.txt", ENOSPC}}, "pozice/save3.txt: System error 28."},
    };
    for (const Case& c : cases) {
        fb.calls.clear();
        sys().written.clear();
        // A folder left by an earlier row could hide the creation step that this row wants to
        // fail.
        sys().directories.clear();
        sys().createErrors = c.createErrors;
        sys().replaceErrors = c.replaceErrors;
        EXPECT_EQ(Run({"save", "3", "120"}), 1) << c.id;
        EXPECT_TRUE(sys().written.empty()) << c.id;
        const std::vector<std::string> boxes = fb.CallsStartingWith("Box Application Error: Exception EInOutError");
        ASSERT_EQ(boxes.size(), 1u) << c.id;
        // The leading line break pins the message to the start of its line, so the path must match
        // from its first character.
        EXPECT_NE(boxes[0].find(".\n" + c.message), std::string::npos) << c.id << ": " << boxes[0];
        // The write is attempted exactly when no folder error was set up. In the row where both
        // steps would fail, only the folder's error may surface.
        EXPECT_EQ(fb.Called("ReplaceFile pozice/save3.txt"), c.createErrors.empty()) << c.id;
    }
}

TEST_F(SaveTest, ANamePartThatWouldLeaveTheFolderIsRefused) {
    for (const char* name : {"/x", "../x", "a/b", "a\\b", "a\nb", "\x01", "tab\there", "del\x7f"}) {
        EXPECT_FALSE(IsPlainNamePart(name)) << name;
        fb.calls.clear();
        EXPECT_EQ(Run({"save", name, "120"}), 1) << name;
        EXPECT_TRUE(sys().written.empty());
        EXPECT_TRUE(fb.CallsStartingWith("ReplaceFile").empty());
    }
    // Dots are harmless because the part always sits between "save" and ".txt", so it is never a
    // whole path component.
    for (const char* name : {"", "3", ".", "..", "...", ".hidden", "a b", "Sl\xC3\xB6t", "a:b"})
        EXPECT_TRUE(IsPlainNamePart(name)) << name;
}

TEST_F(SaveTest, DotsAsArgumentTwoGiveDottedNamesInsideTheFolder) {
    const struct {
        const char* namePart;
        const char* file;
    } cases[] = {{".", "pozice/save..txt"}, {"..", "pozice/save...txt"}, {"...", "pozice/save....txt"}};
    for (const auto& c : cases) {
        sys().written.clear();
        EXPECT_EQ(Run({"save", c.namePart, "120", "480"}), 0) << c.namePart;
        EXPECT_EQ(sys().written, (std::map<std::string, std::string>{{c.file, "120480"}})) << c.namePart;
    }
}

TEST_F(SaveTest, ADriveDelimiterOfTheSystemIsRefusedToo) {
    sys().delimiters = "\\:";
    // The same name passes under the default delimiters, so the answer depends on the installed
    // backend.
    EXPECT_FALSE(IsPlainNamePart("a:b"));
    EXPECT_EQ(Run({"save", "c:x", "1"}), 1);
    EXPECT_TRUE(sys().written.empty());
    EXPECT_EQ(Run({"save", "3", "1"}), 0);
    // The folder and the file are now joined by the backslash from the delimiters set above.
    EXPECT_EQ(sys().written.at("pozice\\save3.txt"), "1");
}

}  // namespace
