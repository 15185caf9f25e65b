#!/usr/bin/env bash
# The output-fault table: each converter tool against six faults of its output, printed as a Markdown table.
#
#   tests/tools/output-faults.sh [BIN] [XPS]
#
# BIN is the folder of the built tools (default build/rel/bin), XPS a document for xpsconvert (default the
# shared corpus's wpfsamples-spec-withstructure.xps). Faults: the output is the input; the output is a
# symbolic link to the input; the output's folder is a file (an unwritable destination); the output's folder
# is missing; a file-size limit (ulimit -f 2 with SIGXFSZ ignored, so that writes past 2 KiB fail with EFBIG as
# on a full disk) under an existing old output; SIGKILL part way. Each row says the exit status, the tool's line
# (the first on standard error that is not a library's start-up chatter), whether the input and the old output
# kept their bytes, and what is new in the folder. Not run by ctest (it takes a minute or two).
set -uo pipefail
cd "$(dirname "$0")/../.."
BIN=${1:-build/rel/bin}
XPS=${2:-../shared/corpus/wpfsamples-spec-withstructure.xps}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Fixtures: a noise PNG (no encoder makes it small), a text file, a PDF with an image and text.
python3 - "$WORK" <<'EOF'
import os, random, struct, sys, zlib
w = sys.argv[1]
random.seed(5)
side = 2000
raw = b''.join(b'\x00' + os.urandom(side * 3) for _ in range(side))
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 2, 0, 0, 0)) + \
    chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
open(os.path.join(w, 'noise.png'), 'wb').write(png)
words = ' '.join(''.join(random.choice('abcdefghij') for _ in range(6)) for _ in range(30000))
open(os.path.join(w, 'text.txt'), 'w').write(words)
EOF
cp "$XPS" "$WORK/doc.xps"
"$BIN/xpsconvert" "$WORK/doc.xps" "$WORK/doc.pdf" >/dev/null 2>&1
"$BIN/topdf" --images "$WORK/noise.png" "$WORK/noise.pdf" --merge >/dev/null 2>&1

# Each tool: NAME | how to run it with INPUT and OUTPUT (the output file's path; for the folder tools, a file
# in the folder that the tool writes) | the input's fixture | the output's name.
tools=(
    'xpsconvert pdf|xpsconvert IN OUT|doc.xps|out.pdf'
    'xpsconvert utf8|xpsconvert --kind utf8 IN OUT|doc.xps|out.txt'
    'xpsconvert --road cg|xpsconvert --road cg IN OUT|doc.xps|out.pdf'
    'imgconvert|imgconvert --format png IN OUT|noise.png|out.png'
    'topdf --images|topdf --images IN OUT --merge|noise.png|out.pdf'
    'topdf --text|topdf --text IN OUT --merge|text.txt|out.pdf'
    'topdf --files|topdf --files IN OUT --merge|doc.pdf|out.pdf'
    'pdf2img (multi-page TIFF)|pdf2img --format multitiff --overwrite --resolution 150 --base NAME IN DIR|doc.pdf|out.tif'
    'pdfextract|pdfextract IN DIR --overwrite|noise.pdf|r_Page1_1.png'
    'pdf2text|pdf2text --kind 3 IN DIR|doc.pdf|doc.rtf'
)

# Start-up lines of Qt WebEngine and the sanitizers' summaries: not the tools' own.
chatter='^(QStandardPaths|Sandboxing|WebEngineContext|qt\.|GL |Surface|QSG|Using|Init|  \*|No suitable|-+$|Suppressions|  count|\s+[0-9]+\s+[0-9]+ lib|$)'

sum() { [ -e "$1" ] && sha256sum < "$1" | cut -c1-16 || echo none; }

# run TEMPLATE INPUT OUTPUT [prefix...]: the tool's command line with the paths put in.
command_for() {
    local template=$1 input=$2 output=$3
    local dir name
    dir=$(dirname "$output")
    name=$(basename "$output")
    name=${name%.*}
    template=${template//IN/$input}
    template=${template//OUT/$output}
    template=${template//DIR/$dir}
    template=${template//NAME/$name}
    echo "$BIN/$template"
}

echo '| tool | fault | exit | line | input kept | old output kept | new in the folder |'
echo '|---|---|---|---|---|---|---|'
for entry in "${tools[@]}"; do
    IFS='|' read -r tool template fixture outname <<< "$entry"
    for fault in 'output = input' 'link to input' 'folder is a file' 'missing folder' 'ulimit -f 2' 'SIGKILL'; do
        case_dir=$(mktemp -d "$WORK/case.XXXX")
        input="$case_dir/$fixture"
        cp "$WORK/$fixture" "$input"
        output="$case_dir/$outname"
        old=''
        case $fault in
        'output = input')
            # The input takes the output's name, so that the tool is asked to write over it.
            mv "$input" "$output"
            input=$output ;;
        'link to input') ln -s "$input" "$output" ;;
        'folder is a file')
            touch "$case_dir/sub"
            output="$case_dir/sub/$outname" ;;
        'missing folder') output="$case_dir/none/$outname" ;;
        'ulimit -f 2' | 'SIGKILL')
            printf 'the good old file\n' > "$output"
            old=$(sum "$output") ;;
        esac
        input_sum=$(sum "$input")
        before=$(ls -A "$case_dir" | sort)
        cmd=$(command_for "$template" "$input" "$output")
        status=''
        if [ "$fault" = 'ulimit -f 2' ]; then
            (trap '' XFSZ; ulimit -f 2; exec $cmd) > /dev/null 2> "$case_dir.err"
            status=$?
        elif [ "$fault" = 'SIGKILL' ]; then
            XPSCONVERT_PAGE_DELAY_MS=300 $cmd > /dev/null 2> "$case_dir.err" &
            pid=$!
            sleep 0.4
            if kill -9 $pid 2>/dev/null; then
                wait $pid 2>/dev/null
                status=killed
            else
                wait $pid
                status="$? (done before the kill)"
            fi
        else
            $cmd > /dev/null 2> "$case_dir.err"
            status=$?
        fi
        line=$(grep -m1 '^"' "$case_dir.err")
        [ -n "$line" ] || line=$(grep -m1 -v -E "$chatter" "$case_dir.err")
        line=$(echo "$line" | sed "s|$case_dir/||g; s/|/\\\\|/g" | cut -c1-120)
        kept_in=$([ "$(sum "$input")" = "$input_sum" ] && echo yes || echo NO)
        if [ -n "$old" ]; then
            kept_old=$([ "$(sum "$case_dir/$outname")" = "$old" ] && echo yes || echo NO)
        else
            kept_old='-'
        fi
        after=$(ls -A "$case_dir" | sort)
        left=$(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')
        echo "| $tool | $fault | $status | ${line:-(none)} | $kept_in | $kept_old | ${left:-nothing} |"
    done
done
