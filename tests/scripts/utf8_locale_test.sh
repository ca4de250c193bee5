#!/usr/bin/env bash
# scripts/utf8-locale.sh gives the scripts that run Wine and the window a
# UTF-8 character set whatever locale the environment brings, and leaves a
# UTF-8 one alone.
set -euo pipefail
source_dir="$1"
status=0
# name | environment (VAR=value, space separated) | LC_ALL afterwards ("" unset)
while IFS='|' read -r name vars want; do
  # shellcheck disable=SC2086
  got="$(env -u LANG -u LC_ALL -u LC_CTYPE -u LANGUAGE $vars bash -c \
    'source "$1/scripts/utf8-locale.sh"; echo "${LC_ALL:-}|$(locale charmap 2>/dev/null)"' _ "$source_dir")"
  if [ "$got" != "$want|UTF-8" ]; then
    echo "FAIL ($name): LC_ALL and character set '$got', want '$want|UTF-8'"
    status=1
  fi
done <<'CASES'
no locale at all||C.UTF-8
the POSIX locale|LANG=C|C.UTF-8
a locale that is not installed|LANG=xx_XX.ISO-8859-1|C.UTF-8
LC_ALL that is not UTF-8|LANG=C.UTF-8 LC_ALL=POSIX|C.UTF-8
a character set of its own that is not UTF-8|LANG=C.UTF-8 LC_CTYPE=C|C.UTF-8
a UTF-8 locale|LANG=C.UTF-8|
a UTF-8 LC_ALL|LC_ALL=C.UTF-8|C.UTF-8
CASES
exit "$status"
