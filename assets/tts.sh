#!/bin/sh
# Speaks one alert text into a WAV file with espeak-ng:
#   tts.sh -Text TEXT -Lang tr|en -Out PATH
# A voice of the language is preferred; without one the default voice speaks. Only the file counts.
text=
lang=
out=
while [ $# -ge 2 ]; do
  case "$1" in
    -Text) text=$2 ;;
    -Lang) lang=$2 ;;
    -Out) out=$2 ;;
  esac
  shift 2
done
if [ -z "$out" ]; then
  echo "tts.sh: -Out is missing" >&2
  exit 2
fi
case "$lang" in
  tr) voice=tr ;;
  en) voice=en-us ;;
  *) voice= ;;
esac
# The text goes through standard input, so one that begins with "-" is never read as an option.
if [ -n "$voice" ] && printf '%s' "$text" | espeak-ng -v "$voice" -w "$out" --stdin 2>/dev/null; then
  exit 0
fi
printf '%s' "$text" | exec espeak-ng -w "$out" --stdin
