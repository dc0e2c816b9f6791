#!/usr/bin/env bash
# Every non-ASCII character the page can show must be in an installed font, or the webview
# draws an empty box in its place. Checks the page's files for such characters written
# directly (UTF-8), as HTML character references (&#x1F441; &#916;), as JavaScript escapes
# (\u2026, \u{1F441}, surrogate pairs) in .js files and as CSS escapes (\2026) in .css files,
# and asks fontconfig for a font that covers each.
#   check_page_glyphs.sh FILE...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 FILE..." >&2; exit 2; }

# "HEX FILE" for every character, one line each.
code_points=$(perl -CSD -ne '
  my $file = $ARGV;
  my @found = map { ord } /([^\x00-\x7F])/g;
  push @found, map { hex } /&#[xX]([0-9a-fA-F]+);/g;
  push @found, /&#([0-9]+);/g;
  if ($file =~ /\.js$/) {
    my @units;
    push @units, hex($1 // $2) while /\\u\{([0-9a-fA-F]+)\}|\\u([0-9a-fA-F]{4})/g;
    while (@units) {
      my $unit = shift @units;
      if ($unit >= 0xD800 && $unit <= 0xDBFF && @units && $units[0] >= 0xDC00 && $units[0] <= 0xDFFF) {
        $unit = 0x10000 + (($unit - 0xD800) << 10) + (shift(@units) - 0xDC00);
      }
      push @found, $unit;
    }
  }
  push @found, map { hex } /\\([0-9a-fA-F]{1,6})/g if $file =~ /\.css$/;
  printf "%X %s\n", $_, $file for grep { $_ > 0x7F } @found;
' "$@" | sort -u)

missing=0
while read -r hex file; do
  [ -n "$hex" ] || continue
  font=$(fc-list ":charset=$hex" family | head -n 1)
  if [ -z "$font" ]; then
    echo "U+$hex ($(basename "$file")): no installed font has it" >&2
    missing=1
  else
    echo "U+$hex ($(basename "$file")): $font"
  fi
done <<< "$code_points"
exit $missing
