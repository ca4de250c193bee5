# Sourced by the scripts whose programs take file names or typed text through
# the locale's character set: Wine maps Windows file names to the system's
# through it (the POSIX locale has no "ë", "张" or "😀"), and the window's
# text input goes through the X input method, which needs it too. Without a
# locale, or with one that is not UTF-8 (or not installed), they run under
# C.UTF-8, which every Debian has; a UTF-8 locale of the user's stays.
#
#   source "$here/scripts/utf8-locale.sh"
if [ "$(locale charmap 2>/dev/null)" != "UTF-8" ]; then
  export LC_ALL=C.UTF-8
fi
