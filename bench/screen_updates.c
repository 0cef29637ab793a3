// Counts screen updates on an X display, as a viewer would see them: the
// X DAMAGE extension reports every change to the root window, and changes
// that start within UPDATE_WINDOW_MS of the first one count as one update (a
// program draws one picture in several requests: tiles, borders, a
// compositor's copy). Run it on a display that shows only the program being
// measured.
//
//   screen_updates SECONDS   prints "updates N seconds S" after SECONDS
//
// Ends early, with the same line, on SIGTERM or SIGINT.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

// Below the 16.7 ms between two refreshes at 60 Hz, above what one picture's
// requests take to arrive.
#define UPDATE_WINDOW_MS 8.0

static volatile sig_atomic_t stop_requested = 0;

static void request_stop(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

static double now_ms(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc != 2 || atof(argv[1]) <= 0) {
    fprintf(stderr, "usage: screen_updates SECONDS\n");
    return 2;
  }
  const double seconds = atof(argv[1]);
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "screen_updates: cannot open the display\n");
    return 1;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fprintf(stderr, "screen_updates: the display has no DAMAGE extension\n");
    return 1;
  }
  Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  XSync(display, False);

  struct sigaction action = {0};
  action.sa_handler = request_stop;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);

  const double start = now_ms();
  const double end = start + seconds * 1000.0;
  double update_started = -1e9;
  long updates = 0;
  struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
  while (!stop_requested) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != damage_event + XDamageNotify) continue;
      // Emptying the region re-arms the report for the next change.
      XDamageSubtract(display, damage, None, None);
      const double at = now_ms();
      if (at - update_started >= UPDATE_WINDOW_MS) {
        update_started = at;
        ++updates;
      }
    }
    const double left = end - now_ms();
    if (left <= 0) break;
    poll(&connection, 1, left < 100 ? (int)left + 1 : 100);
  }
  const double elapsed = (now_ms() - start) / 1000.0;
  printf("updates %ld seconds %.3f\n", updates, elapsed);
  fflush(stdout);
  XCloseDisplay(display);
  return 0;
}
