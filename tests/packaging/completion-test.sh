#!/usr/bin/env bash
# Drives the bash completion of varnelo-cli as bash does on Tab: through the
# completion loader, from a share/ folder as installed, in a fresh bash.
#   completion-test.sh DATA_DIR VARNELO_CLI
#   (DATA_DIR/bash-completion/completions/varnelo-cli)
set -euo pipefail
data_dir=$(cd "$1" && pwd)
# Every option --help names, for the check that the completion knows them all.
help_options=$("$2" --help | grep -oE -- '(^|[][ ,(|])--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u | tr '\n' ' ')
loader=/usr/share/bash-completion/bash_completion
[ -r "$loader" ] || { echo "bash-completion fehlt ($loader)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir fotos 'mit Leer' .versteckt
touch a.jpg B.JPEG c.Jpg d.png E.PNG f.bmp notiz.txt fotos/x.jpg g.heic H.HEIF i.hif j.avif K.WEBP

XDG_DATA_DIRS=$data_dir bash --norc --noprofile -s "$loader" "$help_options" <<'SCRIPT'
set -u
source "$1"
help_options=$2
failures=0
# Completes the words given, the last one being the word under the cursor, and
# compares the offered words (sorted) with the expected ones.
expect() {
    local want=$1
    shift
    COMP_WORDS=(varnelo-cli "$@")
    COMP_CWORD=$#
    COMP_LINE="varnelo-cli $*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local function
    function=$(complete -p varnelo-cli 2>/dev/null | sed -nE 's/.*-F ([^ ]+) .*/\1/p')
    if [ -z "$function" ]; then
        echo "keine Vervollständigung für varnelo-cli geladen"
        failures=$((failures + 1))
        return
    fi
    "$function" varnelo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    got=${got% }
    if [ "$got" != "$want" ]; then
        echo "varnelo-cli $* ⇥: erwartet [$want], bekommen [$got]"
        failures=$((failures + 1))
    fi
}

# Before anything, bash knows nothing of varnelo-cli; the loader finds the file.
complete -p varnelo-cli >/dev/null 2>&1 && { echo "schon geladen?"; exit 1; }
__load_completion varnelo-cli || { echo "Der Lader findet varnelo-cli nicht"; exit 1; }

expect "--help --version convert resize" ""
expect "convert" conv
expect "--files-from --fit --help --jobs --keep-date --keep-mtime --max-bytes --null --out --overwrite --preset --quality --quiet --recursive --shrink-only --size --smooth --suffix" resize --
expect "--out --overwrite" resize --preset 2mp --o
expect "--files-from --help --jobs --keep-mtime --null --out --quiet --recursive --replace" convert --
expect "--recursive --replace" convert bmp2png --re
# Options given once are not offered again, nor those they exclude.
expect "--files-from --fit --help --jobs --keep-date --keep-mtime --max-bytes --null --out --overwrite --quality --quiet --recursive --shrink-only --smooth --suffix" resize --size 800x600 --
expect "--files-from --fit --help --jobs --keep-date --keep-mtime --max-bytes --null --preset --quality --quiet --recursive --shrink-only --size --smooth --suffix" resize --out=fotos --
expect "--shrink-only --smooth --suffix" resize --preset vga --s
expect "--out" resize --suffix _k --o
expect "" resize --overwrite --suffix _k --o
expect "" resize --suffix=_k --ov
expect "--files-from --help --jobs --keep-mtime --null --quiet --recursive --replace" convert --out fotos jpg2png --
# The value of --max-bytes and --suffix is the user's; --files-from takes any file.
expect "" resize --max-bytes ""
expect "" resize --suffix ""
expect "notiz.txt" resize --files-from no
expect "1mp 2mp 3mp 4mp vga" resize --preset ""
expect "2mp" resize --preset 2
expect "2mp" resize --preset=2
expect "" resize --quality ""
expect "" resize --jobs ""
expect ".versteckt fotos mit Leer" resize --out ""
expect "fotos" resize --preset vga --out=f
# The modes after convert, also behind options.
expect "avif2bmp avif2jpg avif2png bmp2jpg bmp2png heic2bmp heic2jpg heic2png jpg2bmp jpg2png png2bmp png2jpg webp2bmp webp2jpg webp2png" convert ""
expect "heic2bmp heic2jpg heic2png" convert h
expect "png2bmp png2jpg" convert --out fotos p
# Files by the kinds (hidden folders as bash offers them anywhere) the command reads, in any letter case; folders always.
expect ".versteckt B.JPEG H.HEIF K.WEBP a.jpg c.Jpg fotos g.heic i.hif j.avif mit Leer" resize --preset vga --overwrite ""
expect ".versteckt H.HEIF fotos g.heic i.hif mit Leer" convert heic2png --out fotos ""
expect ".versteckt B.JPEG a.jpg c.Jpg fotos mit Leer" convert jpg2bmp --out fotos ""
expect ".versteckt E.PNG d.png fotos mit Leer" convert --out fotos png2jpg ""
expect ".versteckt f.bmp fotos mit Leer" convert bmp2png --out fotos ""
expect ".versteckt fotos j.avif mit Leer" convert avif2jpg --out fotos ""
expect ".versteckt K.WEBP fotos mit Leer" convert webp2bmp --out fotos ""
expect "fotos/x.jpg" resize --size 1x1 --overwrite fotos/
# After "--" every word is a file, even one starting with "-".
expect ".versteckt B.JPEG H.HEIF K.WEBP a.jpg c.Jpg fotos g.heic i.hif j.avif mit Leer" resize --overwrite -- ""
# No command: nothing to offer beyond the first word.
expect "" frobnicate ""

# Every option of --help is offered at the start or after one of the commands.
offered() {
    COMP_WORDS=(varnelo-cli "$@")
    COMP_CWORD=$#
    COMP_LINE="varnelo-cli $*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _varnelo_cli varnelo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf ' %s' "${COMPREPLY[@]}"
}
all=" $(offered "") $(offered resize --) $(offered convert --) "
for option in $help_options; do
    if [[ $all != *" $option "* ]]; then
        echo "$option steht in varnelo-cli --help, wird aber nicht vervollständigt"
        failures=$((failures + 1))
    fi
done

[ $failures -eq 0 ] && echo "Vervollständigung wie erwartet"
exit $((failures > 0))
SCRIPT
