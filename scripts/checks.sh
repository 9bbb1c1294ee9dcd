# Sourced by the test scripts that count their own checks: each check prints one PASS or FAIL
# line and adds to $passed or $failed.
passed=0
failed=0
pass() { echo "PASS: $1"; passed=$((passed + 1)); }
fail() {  # description, details to show indented
  echo "FAIL: $1"
  [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/      /'
  failed=$((failed + 1))
}
check() {  # description, expected, actual
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "expected:
$2
got:
$3"; fi
}
