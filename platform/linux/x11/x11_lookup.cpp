/*
 * Finds windows by title and posts the quit message to one. The listing starts at the root's
 * children and goes down a fixed number of levels, with a separate server query for each window it
 * descends into. FindByTitle takes a new listing on every call and tests it in order, so a caller
 * can pass its last find as `after` to go on to the next match.
 */
#include "platform/linux/x11/x11_lookup.h"

#include <algorithm>

namespace platform::linux_backend::x11 {

namespace {

// Levels below a top-level window that are searched: the frame's children and
// their children.
constexpr int kLevelsBelowTop = 2;

// The children of a window, top of the stack first; none when it is gone.
std::vector<Window> ChildrenTopFirst(Connection& connection, Window parent) {
    std::vector<Window> result;
    if (!connection.Usable()) return result;
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection.display(), parent, &root, &parentOut, &children, &count) != 0 &&
        children != nullptr) {
        // XQueryTree lists children from the bottom of the stack to the top, hence the reversal.
        result.assign(children, children + count);
        std::reverse(result.begin(), result.end());
    }
    if (children != nullptr) XFree(children);
    return result;
}

void AddWithDescendants(Connection& connection, Window window, int levels, std::vector<Window>& out) {
    // A window goes in ahead of its descendants, so a frame is tested before the windows inside
    // it.
    out.push_back(window);
    if (levels == 0) return;
    for (const Window child : ChildrenTopFirst(connection, window)) {
        AddWithDescendants(connection, child, levels - 1, out);
    }
}

bool HasTitle(Connection& connection, Window window, const std::string& title, const std::string& utf8Title) {
    const Atoms& atoms = connection.atoms();
    if (const auto name = connection.GetText(window, atoms.wmName); name && *name == title) return true;
    if (const auto name = connection.GetText(window, atoms.netWmName); name && *name == utf8Title) return true;
    return false;
}

}  // namespace

std::vector<Window> TopLevelCandidates(Connection& connection) {
    std::vector<Window> candidates;
    for (const Window top : ChildrenTopFirst(connection, connection.root())) {
        AddWithDescendants(connection, top, kLevelsBelowTop, candidates);
    }
    return candidates;
}

Window FindByTitle(Connection& connection, const std::string& title, Window after) {
    if (!connection.Usable()) return 0;
    const std::vector<Window> candidates = TopLevelCandidates(connection);
    auto from = candidates.begin();
    if (after != 0) {
        const auto position = std::find(candidates.begin(), candidates.end(), after);
        // With candidates A, B, C and `after` B the search starts at C. When `after` is no longer
        // listed, it starts again at A.
        if (position != candidates.end()) from = position + 1;
    }
    const std::string utf8Title = Latin1ToUtf8(title);
    for (auto it = from; it != candidates.end() && connection.Usable(); ++it) {
        // The tree is read in several queries, so a window moved meanwhile can be listed twice;
        // `after` itself is never returned.
        if (*it != after && HasTitle(connection, *it, title, utf8Title)) return *it;
    }
    return 0;
}

void PostQuit(Connection& connection, Window window) {
    if (!connection.Usable() || window == 0) return;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = connection.atoms().quit;
    message.xclient.format = 32;
    // An empty event mask sends it to the client that created the window.
    XSendEvent(connection.display(), window, False, NoEventMask, &message);
    // XSendEvent only queues the request in Xlib's buffer.
    connection.Flush();
}

}  // namespace platform::linux_backend::x11
