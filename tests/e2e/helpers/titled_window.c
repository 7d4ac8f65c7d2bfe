/* A stand-in for another running copy: one top-level window with a given title.
 *
 *   titled_window TITLE [mapped|unmapped] [TIMEOUT_SECONDS]
 *
 * Sets WM_NAME and _NET_WM_NAME to TITLE, maps the window when asked, prints "ready" once
 * the window exists (and, when mapped, has been mapped), then waits. Exits 0 on a
 * ClientMessage of type KELVORIX_QUIT, 3 when TIMEOUT_SECONDS (default 10) pass first,
 * 2 on bad arguments or no display, 4 when the X connection breaks. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Waits for the next event until the deadline; 0 when the deadline passed, -1 on a broken link. */
static int next_event(Display* dpy, XEvent* ev, double deadline) {
    for (;;) {
        if (XPending(dpy) > 0) {
            XNextEvent(dpy, ev);
            return 1;
        }
        double left = deadline - now_seconds();
        if (left <= 0) return 0;
        struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
        int r = poll(&pfd, 1, (int)(left * 1000) + 1);
        if (r < 0 && errno != EINTR) return -1;
        if (r > 0 && (pfd.revents & (POLLERR | POLLHUP))) return -1;
    }
}

static int io_error(Display* dpy) {
    (void)dpy;
    exit(4);
}

/* The exit code for the outcome of next_event (1 for the quit message, 0 for the
   timeout, negative for a broken connection); the display is closed where it still
   works, so that a leak checker finds nothing left open. */
static int finish(Display* dpy, int outcome) {
    if (outcome < 0) return 4;
    XCloseDisplay(dpy);
    return outcome == 0 ? 3 : 0;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: %s TITLE [mapped|unmapped] [TIMEOUT_SECONDS]\n", argv[0]);
        return 2;
    }
    const char* title = argv[1];
    int mapped = 0;
    if (argc >= 3) {
        if (strcmp(argv[2], "mapped") == 0)
            mapped = 1;
        else if (strcmp(argv[2], "unmapped") != 0) {
            fprintf(stderr, "second argument must be mapped or unmapped\n");
            return 2;
        }
    }
    double timeout = 10.0;
    if (argc >= 4) {
        char* end = NULL;
        timeout = strtod(argv[3], &end);
        if (end == argv[3] || *end != '\0' || !(timeout > 0)) {
            fprintf(stderr, "bad timeout: %s\n", argv[3]);
            return 2;
        }
    }
    double deadline = now_seconds() + timeout;

    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "cannot open display\n");
        return 2;
    }
    XSetIOErrorHandler(io_error);
    int screen = DefaultScreen(dpy);
    Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 10, 10, 120, 40, 0, BlackPixel(dpy, screen),
                                     WhitePixel(dpy, screen));
    XSelectInput(dpy, win, StructureNotifyMask);

    XStoreName(dpy, win, title);
    Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    XChangeProperty(dpy, win, net_wm_name, utf8, 8, PropModeReplace, (const unsigned char*)title, (int)strlen(title));
    Atom quit = XInternAtom(dpy, "KELVORIX_QUIT", False);

    XEvent ev;
    int quit_seen = 0;
    if (mapped) {
        XMapWindow(dpy, win);
        for (;;) {
            int r = next_event(dpy, &ev, deadline);
            if (r <= 0) return finish(dpy, r);
            if (ev.type == MapNotify) break;
            if (ev.type == ClientMessage && ev.xclient.message_type == quit) quit_seen = 1;
        }
    }
    XSync(dpy, False);
    printf("ready\n");
    fflush(stdout);
    if (quit_seen) return finish(dpy, 1);

    for (;;) {
        int r = next_event(dpy, &ev, deadline);
        if (r <= 0) return finish(dpy, r);
        if (ev.type == ClientMessage && ev.xclient.message_type == quit) return finish(dpy, 1);
    }
}
