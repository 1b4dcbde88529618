#!/usr/bin/env bash
# Boots the player on the packed demo for a few frames: it must exit 0 and its log
# must show the boot, the main module's greeting and its timer firing.
set -u
krodu=$1 data=$2
out=$("$krodu" --data "$data" --frames 30 2>&1)
status=$?
echo "$out"
[[ $status -eq 0 ]] || { echo "FAIL: krodu exited with $status"; exit 1; }
for line in "load: game start at:" "demo: hello from the hall" \
    "demo: Greeter from assets/dev/platform/hall/prefab.bundle says \"hello from a bundle\"" \
    "demo: the timer fired at game time" "demo: asking for a soft restart" \
    "demo: booted again after the soft restart, the marker kept"; do
  grep -qF -- "$line" <<<"$out" || { echo "FAIL: the log lacks \"$line\""; exit 1; }
done
! grep -q '^\[Error\]' <<<"$out" || { echo "FAIL: errors in the log"; exit 1; }
boots=$(grep -c "load: game start at:" <<<"$out")
[[ $boots -eq 2 ]] || { echo "FAIL: $boots boots in the log, 2 expected"; exit 1; }
