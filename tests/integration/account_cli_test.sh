#!/usr/bin/env bash
# Signs in from the command line: `veltrane call captcha`, `register` and `login` against a
# stand-in on a free loopback port, with the build's own iteration count.
set -euo pipefail
veltrane="$1"
standin="$2"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$standin" --data "$work/server" --port 0 --dev >"$work/out" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q '^listening ' "$work/out" && break; sleep 0.1; done
url="$(sed -n 's/^listening //p' "$work/out")"
[ -n "$url" ] || { echo "stand-in did not start"; cat "$work/out"; exit 1; }
export XDG_DATA_HOME="$work/xdg"

field() { python3 -c "import json,sys; print(json.load(sys.stdin)[sys.argv[1]])" "$1"; }
fail() { echo "FAIL: $*"; exit 1; }

captcha="$("$veltrane" call captcha "{\"server\":\"$url\"}")"
id="$(echo "$captcha" | field id)"
code="$(echo "$captcha" | field debug_code)"
[ -n "$id" ] && [ -n "$code" ] || fail "captcha answered $captcha"

reg="$(echo "{\"server\":\"$url\",\"email\":\"Cli@Example.com\",\"password\":\"pw123456\",\"name\":\"Cli\",\"captcha_id\":\"$id\",\"captcha_text\":\"$code\"}" \
  | "$veltrane" call register -)"
[ "$(echo "$reg" | field ok)" = "True" ] || fail "register answered $reg"

# The password read from standard input: nothing is said about it.
login="$(echo "{\"server\":\"$url\",\"email\":\"Cli@Example.com\",\"password\":\"pw123456\",\"captcha_id\":\"$id\",\"captcha_text\":\"$code\"}" \
  | "$veltrane" call login - 2>"$work/login.err")"
[ ! -s "$work/login.err" ] || fail "login from standard input warned: $(cat "$work/login.err")"
[ "$(echo "$login" | field server)" = "$url" ] || fail "login answered $login"
[ -n "$(echo "$login" | field token)" ] || fail "login gave no token: $login"
grep -q '"last_email": "cli@example.com"' "$XDG_DATA_HOME/com.veltrane.desktop/settings.json" \
  || fail "settings.json lacks last_email"

# A wrong password is refused with the server's text and exit code 1.
captcha="$("$veltrane" call captcha "{\"server\":\"$url\"}")"
id="$(echo "$captcha" | field id)"
code="$(echo "$captcha" | field debug_code)"
# A password on the command line still works, with a warning on standard error first.
if out="$("$veltrane" call login "{\"server\":\"$url\",\"email\":\"cli@example.com\",\"password\":\"wrong\",\"captcha_id\":\"$id\",\"captcha_text\":\"$code\"}" 2>&1)"; then
  fail "wrong password signed in: $out"
fi
[ "$(echo "$out" | tail -n 1)" = "邮箱、密码或验证码错误" ] || fail "wrong password answered: $out"
echo "$out" | head -n 1 | grep -q '^警告: 命令行上的密码' || fail "no warning for a password on the command line: $out"
echo "1 passed, 0 failed"
