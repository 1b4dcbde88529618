#!/usr/bin/env bash
# Boots the player on the packed demo for a few frames: it must exit 0 and its log
# must show the boot, the main module's greeting and its timer firing. The last frame's
# render log is dumped: the file must be JSON with the frame's markers around the frame.
# The same demo then boots from the package folder, and from there under a data folder
# that shadows one of its modules.
set -u
krodu=$1 data=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
out=$("$krodu" --data "$data" --frames 30 --dump-frame "$dir/frame.json" 2>&1)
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

python3 -m json.tool "$dir/frame.json" >/dev/null || { echo "FAIL: the frame dump is not JSON"; exit 1; }
python3 - "$dir/frame.json" <<'EOF' || { echo "FAIL: the frame dump lacks its frame markers"; exit 1; }
import json, sys
doc = json.load(open(sys.argv[1]))
kinds = [c["kind"] for c in doc["outside"]]
assert kinds[:1] == ["FrameBegin"] and kinds[-1:] == ["FrameEnd"], kinds
assert doc["records"] == sum(len(p["commands"]) for c in doc["cameras"] for p in c["passes"]) + len(kinds)
# The greeter's camera renders the frame: its opaque and transparent draws are there.
names = [c["name"] for c in doc["cameras"]]
assert names == ["Eye"], names
events = [p["event"] for p in doc["cameras"][0]["passes"]]
assert 250 in events and 450 in events, events
EOF
# The same package as the app package (--package) under an empty data folder boots the
# same: every line the demo writes is as above.
demo_lines() { grep -F "demo:" | sed 's/game time [0-9.]*/game time T/'; }
mkdir "$dir/empty"
packaged=$("$krodu" --data "$dir/empty" --package "$data" --frames 30 2>&1)
status=$?
[[ $status -eq 0 ]] || { echo "$packaged"; echo "FAIL: krodu on the package exited with $status"; exit 1; }
! grep -q '^\[Error\]' <<<"$packaged" || { echo "$packaged"; echo "FAIL: errors booting on the package"; exit 1; }
diff <(demo_lines <<<"$out") <(demo_lines <<<"$packaged") ||
  { echo "FAIL: the package boots otherwise than the data folder"; exit 1; }
# A module in the data folder shadows the packaged one (plain text: it has no sign).
module="$dir/shadow/assets/dev/platform/hall/script/greeting.lua.txt"
mkdir -p "$(dirname "$module")"
echo 'return {Text = function() return "demo: hello from the data folder" end}' >"$module"
shadowed=$("$krodu" --data "$dir/shadow" --package "$data" --frames 30 2>&1)
grep -qF "demo: hello from the data folder" <<<"$shadowed" &&
  ! grep -qF "demo: hello from the hall" <<<"$shadowed" ||
  { echo "$shadowed"; echo "FAIL: the data folder's module did not shadow the package's"; exit 1; }

# A dump that can't be written is an error, not a lost file.
out=$("$krodu" --data "$data" --frames 1 --dump-frame "$dir/missing/frame.json" 2>&1)
status=$?
[[ $status -eq 1 ]] || { echo "FAIL: an unwritable dump exited with $status, 1 expected"; exit 1; }
grep -qF "cannot write the frame dump" <<<"$out" || { echo "FAIL: no message for the unwritable dump"; exit 1; }
