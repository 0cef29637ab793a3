#!/bin/bash
# Stands in for UxPlay in the host tests, where no phone ever connects.
# It takes UxPlay's command line, writes output the way UxPlay would, can
# send H.264 over RTP/TCP to the -vrtp sink exactly as UxPlay's GStreamer
# pipeline does, and ends by itself or when the host terminates it.
#
# Like the real one it answers -v with its version and exits at once, knows
# -vrtp and -artp only from 1.73 on (older releases refuse it and exit 1), takes the
# video tail of older releases through -vd, and buffers its standard output
# in blocks unless that is a terminal (C stdio does), so lines written to a
# pipe arrive only when it ends.
#
# Driven by environment variables (the host passes its own on to UxPlay):
#   FAKE_UXPLAY_VERSION      the release it claims (default 1.73)
#   FAKE_UXPLAY_VERSION_TEXT what -v prints instead of the usual line
#                            (printf %b escapes; "" prints nothing)
#   FAKE_UXPLAY_PROBE_HANG   1: -v never returns
#   FAKE_UXPLAY_PROBE_DELAY  seconds -v takes before it answers (a cold disk,
#                            a virus scanner, a busy machine)
#   FAKE_UXPLAY_ARGS_FILE    write argv (without $0) there, one per line
#   FAKE_UXPLAY_PID_FILE     write the process id there (after the argv)
#   FAKE_UXPLAY_CONFIG_COPY  write there what UxPlay reads at start from
#                            $UXPLAYRC: its path, its permission bits (octal)
#                            and its text, one after another
#   FAKE_UXPLAY_IGNORE_TERM  1: ignore SIGTERM, so only SIGKILL ends it
#   FAKE_UXPLAY_STDOUT       bytes for standard output (printf %b escapes)
#   FAKE_UXPLAY_STDERR       bytes for standard error (printf %b escapes)
#   FAKE_UXPLAY_STREAM       number of video frames to send to the -vrtp
#                            sink's port (-1: until terminated)
#   FAKE_UXPLAY_SOUND        number of sound buffers (a tone, 16-bit stereo at
#                            44.1 kHz, RTP L16) to send to the -artp sink's
#                            port, beside the video
#   FAKE_UXPLAY_MTU          the payloader's MTU (default 60000, as UxPlay's)
#   FAKE_UXPLAY_WIDTH/HEIGHT/FPS  the picture (default 320x240 at 30)
#   FAKE_UXPLAY_REPLAY       an H.264 byte-stream file to send instead, paced at
#                            FAKE_UXPLAY_FPS (encoded beforehand, so that no
#                            encoder competes with the receiver for the CPU)
#   FAKE_UXPLAY_REPLAY_LOOP  set: send that file over and over until terminated
#   FAKE_UXPLAY_RTP_REPLAY   a capture of what a real UxPlay wrote to the video
#                            port (RFC 4571 records) to send unchanged instead,
#                            one access unit per frame at FAKE_UXPLAY_FPS, by
#                            rtp_replay.mjs (Node), which must lie beside this
#                            script; FAKE_UXPLAY_STREAM is then not needed
#   FAKE_UXPLAY_RTP_HOLD     seconds that connection stays open after the last
#                            frame (default 1; -1: until terminated)
#   FAKE_UXPLAY_ROUNDS       connections to make one after another, as a phone
#                            that stops and starts mirroring (default 1)
#   FAKE_UXPLAY_PAUSE        seconds between those connections (default 1)
#   FAKE_UXPLAY_SLEEP        seconds to keep running afterwards (default:
#                            until terminated)
#   FAKE_UXPLAY_SIGNAL       end by this signal instead of exiting
#   FAKE_UXPLAY_EXIT         exit code (default 0)
#   FAKE_UXPLAY_TERM_FILE    created when SIGTERM ends it (a stop the host
#                            asked for, as opposed to a kill)
#   FAKE_UXPLAY_PHONE_LOST   seconds after the start at which it gives the phone
#                            up for silence as UxPlay up to 1.71 does: it
#                            says it listens at once, then writes its "lost
#                            connection" lines and keeps its
#                            video connection open on the last picture (use
#                            with FAKE_UXPLAY_RTP_HOLD=-1)
#   FAKE_UXPLAY_CRASH_FILE   once this file appears (whatever the stand-in is
#                            doing), it is removed and the stand-in dies by
#                            SIGSEGV, as UxPlay does on a request it mishandles

# Tools are looked up in the system folders, so that tests are free to give
# the host a PATH without any UxPlay on it.
PATH=/usr/local/bin:/usr/bin:/bin

# C stdio buffers a pipe in 4 KB blocks: short output to a pipe shows up
# only when the process ends (SIGTERM included: UxPlay then exits normally).
flush_stdout() {
  if [ -n "${FAKE_UXPLAY_STDOUT:-}" ]; then
    printf '%b' "$FAKE_UXPLAY_STDOUT"
    FAKE_UXPLAY_STDOUT=
  fi
}

# UxPlay is one process: SIGTERM ends all of it at once. Whatever this
# script runs in the background on its behalf (the video pipeline, a
# timed sleep) goes with it, so nothing of it outlives the "process".
# A SIGKILL (the application killed, its children with it) runs no trap:
# each helper is started (a simple command, so it is the forked child
# itself) to die with this shell then.
with_us=(setpriv --pdeathsig KILL)
if [ "${FAKE_UXPLAY_IGNORE_TERM:-}" = 1 ]; then
  trap '' TERM
else
  trap 'kill $! 2>/dev/null; flush_stdout; [ -z "${FAKE_UXPLAY_TERM_FILE:-}" ] || : >"$FAKE_UXPLAY_TERM_FILE"; exit 143' TERM
fi

version=${FAKE_UXPLAY_VERSION:-1.73}
if [ "${1:-}" = -v ]; then
  if [ "${FAKE_UXPLAY_PROBE_HANG:-}" = 1 ]; then
    exec sleep infinity
  fi
  if [ -n "${FAKE_UXPLAY_PROBE_DELAY:-}" ]; then
    # Waits in this process, as UxPlay would, so ending it leaves nothing
    # behind: a read with a time limit on a pipe that holds its own writer.
    exec {never}<> <(:)
    read -r -t "$FAKE_UXPLAY_PROBE_DELAY" -u "$never" _ || true
  fi
  if [ -n "${FAKE_UXPLAY_VERSION_TEXT+set}" ]; then
    printf '%b' "$FAKE_UXPLAY_VERSION_TEXT"
  else
    printf 'UxPlay version %s; for help, use option "-h"\n' "$version"
  fi
  exit 0
fi

# -vrtp and -artp arrived with 1.73.
minor=${version#*.}
minor=${minor%%.*}
for arg in "$@"; do
  if { [ "$arg" = -vrtp ] || [ "$arg" = -artp ]; } && [ "${version%%.*}" -le 1 ] && [ "$minor" -lt 73 ]; then
    printf 'unknown option %s, stopping\n' "$arg"
    exit 1
  fi
done

if [ -n "${FAKE_UXPLAY_ARGS_FILE:-}" ]; then
  # Written to a side file and renamed, so a reader never sees half a list.
  printf '%s\n' "$@" >"$FAKE_UXPLAY_ARGS_FILE.partial"
  mv -f "$FAKE_UXPLAY_ARGS_FILE.partial" "$FAKE_UXPLAY_ARGS_FILE"
fi

if [ -n "${FAKE_UXPLAY_CONFIG_COPY:-}" ]; then
  { printf '%s\n' "${UXPLAYRC:-}"; stat -c %a "${UXPLAYRC:-/nonexistent}" 2>/dev/null || echo none
    cat "${UXPLAYRC:-/nonexistent}" 2>/dev/null; } >"$FAKE_UXPLAY_CONFIG_COPY.partial"
  mv -f "$FAKE_UXPLAY_CONFIG_COPY.partial" "$FAKE_UXPLAY_CONFIG_COPY"
fi

# Last, so that once the process id is there the arguments and the rest are too.
if [ -n "${FAKE_UXPLAY_PID_FILE:-}" ]; then
  echo $$ >"$FAKE_UXPLAY_PID_FILE.partial"
  mv -f "$FAKE_UXPLAY_PID_FILE.partial" "$FAKE_UXPLAY_PID_FILE"
fi

# A watcher beside the process that crashes it when told to. It dies with
# the process; the process keeps its id across the exec below, so the
# watcher's parent is the "UxPlay" until it ends. It also gives up once that
# id is gone, should the parent's death not reach it.
if [ -n "${FAKE_UXPLAY_CRASH_FILE:-}" ]; then
  "${with_us[@]}" bash -c 'while [ ! -e "$1" ]; do kill -0 "$2" 2>/dev/null || exit 0; sleep 0.05; done; rm -f "$1"; kill -SEGV "$2"' \
    crash-watcher "$FAKE_UXPLAY_CRASH_FILE" $$ &
fi

if [ -t 1 ]; then
  flush_stdout
fi
if [ -n "${FAKE_UXPLAY_STDERR:-}" ]; then
  printf '%b' "$FAKE_UXPLAY_STDERR" >&2
fi

# The tcpclientsink port in the pipeline that follows the first of the
# options named before "--" among the arguments after it.
sink_port() {
  local options=() previous= arg
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  for arg; do
    if [ -n "$previous" ] && [[ " ${options[*]} " == *" $previous "* ]]; then
      printf '%s\n' "$arg" | sed -n 's/.*tcpclientsink.* port=\([0-9][0-9]*\).*/\1/p'
      return
    fi
    previous=$arg
  done
}

if [ -n "${FAKE_UXPLAY_SOUND:-}" ]; then
  sound_port=$(sink_port -artp -- "$@")
  if [ -z "$sound_port" ]; then
    echo "fake uxplay: no port in the -artp argument" >&2
    exit 2
  fi
  "${with_us[@]}" gst-launch-1.0 -q audiotestsrc is-live=true num-buffers="$FAKE_UXPLAY_SOUND" \
    ! audio/x-raw,format=S16BE,rate=44100,channels=2 ! rtpL16pay pt=96 \
    ! rtpstreampay ! tcpclientsink host=127.0.0.1 port="$sound_port" sync=false >/dev/null &
fi

if [ -n "${FAKE_UXPLAY_STREAM:-}" ] || [ -n "${FAKE_UXPLAY_RTP_REPLAY:-}" ]; then
  port=$(sink_port -vrtp -vd -- "$@")
  if [ -z "$port" ]; then
    echo "fake uxplay: no port in the -vrtp or -vd argument" >&2
    exit 2
  fi
  sender=$(dirname "$0")/rtp_replay.mjs
  if [ -n "${FAKE_UXPLAY_RTP_REPLAY:-}" ] && [ ! -f "$sender" ]; then
    echo "fake uxplay: $sender is missing" >&2
    exit 2
  fi
  if [ -n "${FAKE_UXPLAY_PHONE_LOST:-}" ]; then
    "${with_us[@]}" sh -c 'printf "%s\n" "Initialized server socket(s)"; sleep "$1"; printf "%s\n" "***ERROR lost connection with client (network problem?)" \
      "   Client no-response limit of 5 timeouts (15 seconds) reached:" "reset_video 0"' lost "$FAKE_UXPLAY_PHONE_LOST" &
  fi
  # The phone's encoder sends one slice per frame, hence one x264 thread.
  # gst-launch's own standard output stays out of UxPlay's: on a terminal it
  # prints a running position line, which UxPlay never does.
  round=0
  while [ "$round" -lt "${FAKE_UXPLAY_ROUNDS:-1}" ]; do
    if [ "$round" -gt 0 ]; then
      "${with_us[@]}" sleep "${FAKE_UXPLAY_PAUSE:-1}" &
      wait $!
    fi
    if [ -n "${FAKE_UXPLAY_RTP_REPLAY:-}" ]; then
      "${with_us[@]}" node "$sender" "$FAKE_UXPLAY_RTP_REPLAY" "$port" "${FAKE_UXPLAY_FPS:-30}" "${FAKE_UXPLAY_RTP_HOLD:-1}" &
    elif [ -n "${FAKE_UXPLAY_REPLAY:-}" ]; then
      caps="video/x-h264,stream-format=byte-stream,framerate=${FAKE_UXPLAY_FPS:-30}/1"
      if [ -n "${FAKE_UXPLAY_REPLAY_LOOP:-}" ]; then
        source=(multifilesrc location="$FAKE_UXPLAY_REPLAY" loop=true caps="$caps")
      else
        source=(filesrc location="$FAKE_UXPLAY_REPLAY" ! "$caps")
      fi
      "${with_us[@]}" gst-launch-1.0 -q "${source[@]}" ! h264parse \
        ! rtph264pay config-interval=-1 mtu="${FAKE_UXPLAY_MTU:-60000}" \
        ! rtpstreampay ! tcpclientsink host=127.0.0.1 port="$port" sync=true >/dev/null &
    else
      # 8-bit 4:2:0 as a phone's encoder sends it: left to choose, x264enc
      # takes videotestsrc's first offer, 10-bit 4:4:4.
      "${with_us[@]}" gst-launch-1.0 -q videotestsrc is-live=true num-buffers="$FAKE_UXPLAY_STREAM" \
        ! video/x-raw,format=I420,width="${FAKE_UXPLAY_WIDTH:-320}",height="${FAKE_UXPLAY_HEIGHT:-240}",framerate="${FAKE_UXPLAY_FPS:-30}"/1 \
        ! x264enc tune=zerolatency key-int-max=30 threads=1 ! h264parse \
        ! rtph264pay config-interval=-1 mtu="${FAKE_UXPLAY_MTU:-60000}" \
        ! rtpstreampay ! tcpclientsink host=127.0.0.1 port="$port" sync=false >/dev/null &
    fi
    wait $!
    round=$((round + 1))
  done
fi

if [ -n "${FAKE_UXPLAY_SLEEP:-}" ]; then
  "${with_us[@]}" sleep "$FAKE_UXPLAY_SLEEP" &
  wait $!
elif [ "${FAKE_UXPLAY_IGNORE_TERM:-}" = 1 ]; then
  # SIGTERM is ignored by the shell and by each sleep it starts, so only a
  # SIGKILL of the shell ends this.
  while :; do sleep 0.1; done
elif [ -n "${FAKE_UXPLAY_STDOUT:-}${FAKE_UXPLAY_TERM_FILE:-}" ]; then
  # Something is still to be done when SIGTERM ends the process.
  "${with_us[@]}" sleep infinity &
  wait $!
else
  # Replaced by sleep, so SIGTERM ends the process itself, as with UxPlay.
  exec sleep infinity
fi

trap - TERM
flush_stdout
if [ -n "${FAKE_UXPLAY_SIGNAL:-}" ]; then
  # Ends by the signal whatever this shell inherited: a signal ignored on
  # entry (HUP under nohup) cannot be reset from bash, so perl, in this same
  # process, restores its default action and raises it.
  exec perl -e '$SIG{$ARGV[0]} = "DEFAULT"; kill $ARGV[0], $$; sleep 5; exit 0' "$FAKE_UXPLAY_SIGNAL"
fi
exit "${FAKE_UXPLAY_EXIT:-0}"
