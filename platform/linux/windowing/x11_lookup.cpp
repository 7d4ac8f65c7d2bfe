#include "platform/linux/windowing/x11_lookup.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::linux_backend::x11 {

namespace {

// Requests sent before their replies are read. A window manager's frames hold
// many windows; one round trip per batch instead of per window keeps a search
// of a busy desktop to a few milliseconds.
constexpr std::size_t kBatch = 256;

// Titles longer than 64 KiB cannot equal any title we look for.
constexpr std::uint32_t kLongestTitleWords = 16384;

// The children of each window, top of the stack first; none for a window
// that is gone.
std::vector<std::vector<Window>> ChildrenOf(xcb_connection_t* xcb, const std::vector<Window>& parents) {
    std::vector<std::vector<Window>> children(parents.size());
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (std::size_t start = 0; start < parents.size(); start += kBatch) {
        const std::size_t end = std::min(parents.size(), start + kBatch);
        cookies.clear();
        for (std::size_t i = start; i < end; ++i) {
            cookies.push_back(xcb_query_tree(xcb, static_cast<xcb_window_t>(parents[i])));
        }
        for (std::size_t i = start; i < end; ++i) {
            xcb_generic_error_t* error = nullptr;
            xcb_query_tree_reply_t* reply = xcb_query_tree_reply(xcb, cookies[i - start], &error);
            if (reply != nullptr) {
                const xcb_window_t* list = xcb_query_tree_children(reply);
                const int count = xcb_query_tree_children_length(reply);
                // The server lists them bottom first.
                for (int k = count - 1; k >= 0; --k) children[i].push_back(list[k]);
            }
            std::free(reply);
            std::free(error);
        }
    }
    return children;
}

bool Equals(xcb_get_property_reply_t* reply, const std::string& text) {
    if (reply == nullptr || reply->type == XCB_NONE || reply->format != 8) return false;
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    return length == text.size() && std::memcmp(xcb_get_property_value(reply), text.data(), length) == 0;
}

xcb_get_property_reply_t* TakeReply(xcb_connection_t* xcb, xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(xcb, cookie, &error);
    std::free(error);
    return reply;
}

}  // namespace

std::vector<Window> TopLevelCandidates(Connection& connection) {
    std::vector<Window> candidates;
    if (!connection.Usable()) return candidates;
    xcb_connection_t* xcb = connection.Xcb();

    // Fetched a level at a time, then put in order: each top-level window,
    // then each of its children followed by that child's own children.
    const std::vector<Window> tops = ChildrenOf(xcb, {connection.root()}).front();
    const std::vector<std::vector<Window>> children = ChildrenOf(xcb, tops);
    std::vector<Window> middle;
    for (const auto& list : children) middle.insert(middle.end(), list.begin(), list.end());
    const std::vector<std::vector<Window>> grandchildren = ChildrenOf(xcb, middle);

    std::size_t next = 0;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        candidates.push_back(tops[i]);
        for (const Window child : children[i]) {
            candidates.push_back(child);
            const auto& below = grandchildren[next++];
            candidates.insert(candidates.end(), below.begin(), below.end());
        }
    }
    if (xcb_connection_has_error(xcb) != 0) connection.MarkLost();
    return candidates;
}

Window FindByTitle(Connection& connection, const std::string& title, Window after) {
    if (!connection.Usable()) return 0;
    const std::vector<Window> candidates = TopLevelCandidates(connection);
    if (!connection.Usable()) return 0;
    std::size_t from = 0;
    if (after != 0) {
        const auto position = std::find(candidates.begin(), candidates.end(), after);
        if (position != candidates.end()) from = static_cast<std::size_t>(position - candidates.begin()) + 1;
    }

    const Atoms& atoms = connection.atoms();
    const std::string utf8Title = Latin1ToUtf8(title);
    xcb_connection_t* xcb = connection.Xcb();
    struct Pending {
        Window window;
        xcb_get_property_cookie_t name, netName;
    };
    std::vector<Pending> pending;
    Window found = 0;
    for (std::size_t start = from; start < candidates.size() && found == 0; start += kBatch) {
        const std::size_t end = std::min(candidates.size(), start + kBatch);
        pending.clear();
        for (std::size_t i = start; i < end; ++i) {
            const auto window = static_cast<xcb_window_t>(candidates[i]);
            if (candidates[i] == after) continue;
            pending.push_back({candidates[i],
                               xcb_get_property(xcb, 0, window, static_cast<xcb_atom_t>(atoms.wmName),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, kLongestTitleWords),
                               xcb_get_property(xcb, 0, window, static_cast<xcb_atom_t>(atoms.netWmName),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, kLongestTitleWords)});
        }
        for (const Pending& request : pending) {
            if (found != 0) {
                // Every reply is taken or discarded, so none is left waiting.
                xcb_discard_reply(xcb, request.name.sequence);
                xcb_discard_reply(xcb, request.netName.sequence);
                continue;
            }
            xcb_get_property_reply_t* name = TakeReply(xcb, request.name);
            xcb_get_property_reply_t* netName = TakeReply(xcb, request.netName);
            if (Equals(name, title) || Equals(netName, utf8Title)) found = request.window;
            std::free(name);
            std::free(netName);
        }
    }
    if (xcb_connection_has_error(xcb) != 0) {
        connection.MarkLost();
        return 0;
    }
    return found;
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
    connection.Flush();
}

}  // namespace platform::linux_backend::x11
