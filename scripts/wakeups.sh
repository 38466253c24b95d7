#!/usr/bin/env bash
# wakeups.sh PID [SECONDS]: how often each thread of a running program woke
# up (returned from a wait) over SECONDS (default 60), counted from the
# kernel's voluntary context switches in /proc/PID/task/*/status, with the
# threads' names. A thread that blocks and wakes once counts one; what the
# kernel took from a busy thread (involuntary switches) is shown apart.
#
#   build/app/launcher --device-root device --display headless &
#   sleep 15; scripts/wakeups.sh $! 60
set -euo pipefail
pid=${1:?usage: wakeups.sh PID [SECONDS]}
secs=${2:-60}
snap() {
  for t in /proc/"$pid"/task/*; do
    [ -r "$t/status" ] || continue
    printf '%s %s %s %s\n' "${t##*/}" "$(cat "$t/comm")" \
      "$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")" \
      "$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status")"
  done
}
before=$(snap)
sleep "$secs"
after=$(snap)
echo "wake-ups of process $pid over $secs s (voluntary context switches; involuntary apart):"
join <(sort <<<"$before") <(sort <<<"$after") |
  awk -v s="$secs" '{ v = $6 - $3; n = $7 - $4; total += v; ntotal += n
                      printf "  %-7s %-16s %6d wake-ups  (%.1f a minute)  %d involuntary\n", $1, $2, v, v * 60 / s, n }
                    END { printf "  all threads: %d wake-ups, %.1f a minute; %d involuntary\n", total, total * 60 / s, ntotal }'
