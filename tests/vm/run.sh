#!/usr/bin/env bash
# A real kernel in the loop: Debian's kernel boots under QEMU with its own
# parport, parport_pc, ppdev and lp drivers, and eepio runs in the guest
# against the simulated chip behind QEMU's parallel port (the stand-in
# library). A third boot plugs an emulated FT232R into the guest's vhci_hcd
# (usbdev, a 93C46 behind its CBUS pins), whose pins ftdi_sio makes a
# gpiochip. Every command is judged against the same command on the
# simulated chip on the host; then the cost of a tick on each road.
#
# Usage: run.sh EEPIO STANDIN RIG WORKDIR USBDEV
#   EEPIO    the binary under test, copied into the guest with its libraries
#   STANDIN  the stand-in library loaded into QEMU
#   RIG      the guest's static helper (marks, the smallest loop, a timer,
#            the gpiochip's and the serial port's checks)
#   WORKDIR  the kernel is cached here, each run gets a folder of its own
#   USBDEV   the guest's static USB device (tests/usbip)
# Needs qemu-system-x86, busybox-static, cpio, and apt-get
# download of Debian's kernel package (only on the first run).
set -euo pipefail

eepio=$(realpath "$1") standin=$(realpath "$2") rig=$(realpath "$3") work=$4 usbdev=$(realpath "$5")
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(realpath "$work")
export LC_ALL=C

fail=0
bad() {
    echo "FAIL: $*"
    fail=1
}
for tool in qemu-system-x86_64 busybox cpio flock apt-get dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "vm test: $tool not found (Debian: qemu-system-x86 busybox-static cpio)"; exit 1; }
done

# Debian's kernel, the one linux-image-amd64 depends on: fetched with
# apt-get download and unpacked with dpkg-deb -x into the build tree, once;
# never installed. Only the kernel and the modules below are kept, found
# under lib/modules (Debian 12) or usr/lib/modules (Debian 13) and
# uncompressed (.ko.xz, .ko.zst); one that modules.builtin lists is built
# into the kernel, noted as such. Runs at once share the cache under a
# lock. Package lists that are missing or stale are brought up to date
# first when the test runs as root.
modules=(parport parport_pc ppdev lp usb-common usbcore usbip-core vhci-hcd usbserial ftdi_sio)
cache=$work/kernel
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
kernelpackage() { apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -n 1; }
download() { (cd "$1" && apt-get download "$2") >"$1/log" 2>&1; }
pkg=$(kernelpackage || true)
if [ -z "$pkg" ] && [ "$(id -u)" = 0 ] && [ ! -s "$cache/current" ]; then
    apt-get update >/dev/null 2>&1 || true
    pkg=$(kernelpackage || true)
fi
[ -n "$pkg" ] || pkg=$(cat "$cache/current" 2>/dev/null || true)
[ -n "$pkg" ] || { echo "vm test: apt-cache does not know linux-image-amd64 and nothing is cached in $cache (apt-get update?)"; exit 1; }
kdir=$cache/$pkg
cached() {
    [ -s "$kdir/vmlinuz" ] || return 1
    local m
    for m in "${modules[@]}"; do [ -s "$kdir/$m.ko" ] || [ -e "$kdir/$m.builtin" ] || return 1; done
}
if ! cached; then
    fetch=$(mktemp -d "$cache/fetch.XXXXXX")
    # The unpacked package is some 230 MB: it goes whatever ends the fetch.
    trap 'rm -rf "$fetch"' EXIT
    echo "vm test: fetching $pkg into $cache"
    if ! download "$fetch" "$pkg" && ! { [ "$(id -u)" = 0 ] && apt-get update >/dev/null 2>&1 && download "$fetch" "$pkg"; }; then
        cat "$fetch/log"
        echo "vm test: cannot download $pkg (apt-get update, or no package registry?)"
        rm -rf "$fetch"
        exit 1
    fi
    dpkg-deb -x "$fetch"/*.deb "$fetch/x"
    mkdir "$fetch/k"
    cp "$fetch"/x/boot/vmlinuz-* "$fetch/k/vmlinuz"
    missing=()
    for m in "${modules[@]}"; do
        ko=$(find "$fetch/x/lib/modules" "$fetch/x/usr/lib/modules" -name "$m.ko*" 2>/dev/null | head -n 1 || true)
        if [ -z "$ko" ]; then
            if grep -qs "/$m\.ko\$" "$fetch"/x/lib/modules/*/modules.builtin "$fetch"/x/usr/lib/modules/*/modules.builtin; then
                : >"$fetch/k/$m.builtin"
            else
                missing+=("$m")
            fi
            continue
        fi
        case $ko in
        *.ko) cp "$ko" "$fetch/k/$m.ko" ;;
        *.ko.xz) xz -dc "$ko" >"$fetch/k/$m.ko" ;;
        *.ko.zst) zstd -dc "$ko" >"$fetch/k/$m.ko" ;;
        *) echo "vm test: cannot unpack $ko"; exit 1 ;;
        esac
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "vm test: $pkg has no module ${missing[*]} (under lib/modules or usr/lib/modules)"
        rm -rf "$fetch"
        exit 1
    fi
    rm -rf "$kdir"
    mv "$fetch/k" "$kdir"
    rm -rf "$fetch"
    trap - EXIT
fi
echo "$pkg" >"$cache/current"
exec 9>&-

run=$(mktemp -d "$work/run.XXXXXX")
echo "vm test: kernel $pkg, this run in $run"

# Two chip images to load, each word different from its neighbours.
pattern() { awk -v a="$1" -v b="$2" 'BEGIN { for (i = 0; i < 512; i++) printf "%c", (i * a + b) % 256 }'; }
pattern 37 11 >"$run/load.bin"
pattern 91 200 >"$run/stop.bin"
# The 93C46 behind the FT232R starts with cells of its own.
pattern 53 7 | head -c 128 >"$run/cells46.bin"

# The guest cases of eepio on the gpiochip need the gpio road: without it
# they are left out, and the test says so. A tree that has the road's
# sources (port/gpio*) and a binary that does not know it is a failure.
usbroad=gpio,cs=0,sk=1,di=2,do=3:
said=$(EEPIO_PORT=gpio "$eepio" r 0 2>&1 </dev/null || true)
if [[ $said == *'not a road'* ]]; then
    usbroad=
    if compgen -G "$here/../../port/gpio*" >/dev/null; then
        bad "the tree has port/gpio* but $eepio refuses EEPIO_PORT=gpio as no road"
    fi
    echo "vm test: $eepio has no gpio road: its $(grep -c '^usb .* gpio,' "$here/cases") cases on the FT232R's gpiochip are not run"
fi
grep -v '^#' "$here/cases" | { if [ -n "$usbroad" ]; then cat; else awk '!($1 == "usb" && $4 ~ /^gpio/)'; fi; } >"$run/cases"

# The guest image: busybox, the four modules, eepio and the rig with the
# libraries they need, the users, the cases and the images to load.
root=$run/root
mkdir -p "$root"/{bin,etc,proc,sys,dev,tmp,w,out,lib/modules}
withlibs() {  # a binary and what the dynamic linker loads for it
    cp "$1" "$root/bin/$2"
    local lib
    for lib in $(ldd "$1" 2>/dev/null | grep -o '/[^ ]*' || true); do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
}
withlibs "$(command -v busybox)" busybox
withlibs "$eepio" eepio
withlibs "$rig" rig
withlibs "$usbdev" usbdev
for m in "${modules[@]}"; do
    if [ -e "$kdir/$m.ko" ]; then cp "$kdir/$m.ko" "$root/lib/modules/"; fi
done
cp "$here/guest.sh" "$root/init"
chmod 0755 "$root/init"
cp "$run/cases" "$root/cases"
cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
lpuser:x:1000:1000:in group lp:/w:/bin/sh
other:x:1001:1001:in neither lp nor gpio:/w:/bin/sh
gpiouser:x:1002:1002:in group gpio:/w:/bin/sh
EOF
cat >"$root/etc/group" <<'EOF'
root:x:0:
lp:x:7:lpuser
gpio:x:997:gpiouser
lpuser:x:1000:
other:x:1001:
gpiouser:x:1002:
EOF
cp "$run/load.bin" "$run/stop.bin" "$root/w/"
cp "$run/cells46.bin" "$root/cells46.bin"
chmod 1777 "$root/w"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$run/initrd"

# One boot: the chip's stand-in loaded into QEMU, answering on a character
# device node of the run's own (the usb boot has no parallel port: its chip
# is in the guest, behind the emulated FT232R); the console and the guest's
# results (a tar archive on its second serial line) go to files.
boot() {  # name, seconds it may take, kernel arguments
    local d=$run/$1 start=$SECONDS
    mkdir -p "$d/chip" "$d/guest"
    local port=()
    if [ "$1" != usb ]; then
        # QEMU opens the node and makes ppdev ioctls on it, which the
        # stand-in answers: an empty file of the run's own serves, so no
        # device node (and no root) is needed.
        if ! : >"$d/node"; then
            echo "vm test: cannot make the port's node $d/node"
            exit 1
        fi
        port=(-chardev "parallel,id=pp,path=$d/node" -device "isa-parallel,chardev=pp")
    fi
    LD_PRELOAD=$standin EEPIO_STANDIN_NODE=$d/node EEPIO_STANDIN_DIR=$d/chip \
        timeout "$2" qemu-system-x86_64 -accel tcg -m 256 -nodefaults -display none -no-reboot \
        -kernel "$kdir/vmlinuz" -initrd "$run/initrd" -append "console=ttyS0 panic=-1 quiet $3" \
        -serial file:"$d/console" -serial file:"$d/results" "${port[@]}" ||
        bad "$1 boot: qemu exited with status $?"
    if ! tar -xf "$d/results" -C "$d/guest" 2>/dev/null; then
        bad "$1 boot: no results from the guest; its console:"
        tail -n 30 "$d/console"
    fi
    echo "vm test: $1 boot took $((SECONDS - start)) s"
}

# The same command on the simulated chip on the host, from the cells the
# guest's chip had before it, in a folder holding the same files; with
# chip46 set (the usb boot), on a 93C46 and with EEPIO_CHIP=93c46.
chip46=
onhost() {  # folder, cells, eepio's arguments...
    local h=$1 cells=$2
    shift 2
    mkdir -p "$h"
    cp "$run/load.bin" "$run/stop.bin" "$h/"
    cp "$cells" "$h/chip.bin"
    (cd "$h" && env -i PATH="$PATH" EEPIO_PORT=sim${chip46:+,chip=$chip46},log=log.txt:chip.bin EEPIO_TRACE=trace.vcd \
        ${chip46:+EEPIO_CHIP=$chip46} "$eepio" "$@" 2>err </dev/null && echo 0 >status || echo $? >status)
    { tail -n 1 "$h/trace.vcd" 2>/dev/null || true; } | tr -d '#' >"$h/ticks"
    rm -f "$h/trace.vcd"
}

alike() {  # what, guest's file, host's file
    if ! cmp -s "$2" "$3"; then
        bad "$name: $1 differ (guest $2, host $3)"
        diff -u "$3" "$2" 2>/dev/null | head -n 20 || true
    fi
}

wire() { sed -n "s/^$1 //p" "$chip/$n.wire"; }

# Not one tick: no data write and no status read between the marks. On
# the gpiochip, requesting lines sets their directions, which is no tick:
# there no tick and no read of the pins.
untouched() {
    if [ "$boot" = usb ]; then
        if [ "$(wire ticks)" != 0 ] || [ "$(wire reads)" != 0 ]; then
            bad "$name: the chip saw $(wire ticks) ticks and $(wire reads) reads of its pins"
        fi
    elif [ "$(wire writes)" != 0 ] || [ "$(wire reads)" != 0 ]; then
        bad "$name: the chip saw $(wire writes) writes and $(wire reads) reads"
    fi
}

refusals=(
    '^/dev/parport0: .*permission denied.*lp'
    '^direct port instructions: .*operation not permitted.*root'
)
gpiorefusal='^/dev/gpiochip[0-9]+: .*permission denied.*gpio'

# A word of the guest chip's cells before the command, in hexadecimal.
cellword() {  # address
    od -An -tx2 -j $((2 * $1)) -N 2 --endian=little "$chip/$n.before" | tr -d ' '
}

# The rig's checks of the FT232R's gpiochip and serial port, and eepio's
# refusals and failures on it.
usbcase() {  # how, args...
    local how=$1 out=$guest/$name.out err=$guest/$name.err status
    shift
    status=$(cat "$guest/$name.status")
    case $how in
    lines)
        [ "$status" = 0 ] || bad "$name: no gpiochip labelled $1: $(cat "$err")"
        [[ $(cat "$out") =~ ^/dev/gpiochip[0-9]+\ $2$ ]] || bad "$name: \"$(cat "$out")\" is not a gpiochip with $2 lines"
        untouched
        ;;
    serial)
        [ "$status" = 0 ] || bad "$name: $1 failed: $(cat "$err")"
        [ "$(cat "$out")" = "wrote 6 read 0" ] || bad "$name: \"$(cat "$out")\", not 6 bytes out and none in"
        local r
        for r in 0x00 0x01 0x02 0x03 0x04; do
            [[ " $(wire vendor) " == *" $r:"* ]] || bad "$name: no vendor request $r while the port was open ($(wire vendor))"
        done
        [ "$(wire bulkouts)" -ge 1 ] || bad "$name: the line written went out in no bulk transfer"
        [ "$(wire bulkins)" -ge 1 ] || bad "$name: no bulk IN answered while the port was open"
        [ "$(wire unlinks)" -ge 1 ] || bad "$name: closing the port unlinked no transfer"
        untouched
        ;;
    rigread)
        local want
        want=$(cellword "$1")
        [ "$status" = 0 ] || bad "$name: exit status $status: $(cat "$err")"
        [ "$(cat "$out")" = "$want" ] || bad "$name: read $(cat "$out"), the cell holds $want"
        [ "$(cat "$chip/$n.log")" = "tick 3: READ $1: $want" ] || bad "$name: the chip's transcript is $(cat "$chip/$n.log")"
        { [ "$(wire ticks)" = 53 ] && [ "$(wire reads)" = 53 ]; } || bad "$name: $(wire ticks) ticks and $(wire reads) reads, not 53"
        cmp -s "$chip/$n.before" "$chip/$n.after" || bad "$name: a read changed the cells"
        ;;
    rigrequest | righeld)
        local text=
        case $1 in
        EACCES) text='Permission denied' ;;
        EBUSY) text='Device or resource busy' ;;
        esac
        if [ "$1" = ok ]; then
            { [ "$status" = 0 ] && [ "$(cat "$out")" = ok ]; } || bad "$name: the request failed: $(cat "$err")"
        else
            { [ "$status" = 2 ] && [ -n "$text" ] && grep -q "$text" "$err"; } || bad "$name: \"$(cat "$err")\", not refused with $1"
            untouched
        fi
        ;;
    rigdetach)
        [ "$status" = 0 ] || bad "$name: $(cat "$err")"
        grep -Eq '^after [0-9]+ ticks: GPIO_V2_LINE_(SET|GET)_VALUES_IOCTL: ' "$out" || bad "$name: \"$(cat "$out")\""
        [[ $(cat "$guest/$name.back") =~ ^/dev/gpiochip[0-9]+\ 4$ ]] || bad "$name: no gpiochip after plugging the device in again"
        ;;
    held)
        [ "$status" = 2 ] || bad "$name: exit status $status, not 2"
        { [ "$(wc -l <"$err")" = 1 ] && grep -q '/dev/gpiochip[0-9]' "$err" && grep -qw holder "$err"; } ||
            bad "$name: \"$(cat "$err")\" is not one line naming the gpiochip and the consumer holder"
        untouched
        ;;
    detach)
        [ "$status" = 2 ] || bad "$name: exit status $status, not 2"
        [ "$(head -n 1 "$err")" = "saving to $2" ] || bad "$name: first line \"$(head -n 1 "$err")\""
        { [ "$(wc -l <"$err")" = 2 ] && sed -n 2p "$err" | grep -q '/dev/gpiochip[0-9]'; } ||
            bad "$name: not one line naming the gpiochip after the first: $(cat "$err")"
        [ ! -e "$guest/$name.img" ] || bad "$name: an image was written"
        [ "$(wire ticks)" -gt 0 ] || bad "$name: detached before the first tick"
        cmp -s "$chip/$n.before" "$chip/$n.after" || bad "$name: a save changed the cells"
        ;;
    *) bad "$name: no judgement $how" ;;
    esac
}
lockdown='^direct port instructions: .*operation not permitted.*lock'

refused() {  # road
    local want=()
    case $1 in
    -) want=("${refusals[@]}") ;;
    direct) want=("${refusals[1]}") ;;
    *) want=("${refusals[0]}") ;;
    esac
    [ "$(cat "$guest/$name.status")" = 2 ] || bad "$name: exit status $(cat "$guest/$name.status"), not 2"
    [ "$(wc -l <"$guest/$name.err")" = ${#want[@]} ] || bad "$name: not one line per road tried"
    local i=0 line
    while IFS= read -r line; do
        [[ $line =~ ${want[i]:-^$} ]] || bad "$name: \"$line\" is not the refusal /${want[i]:-}/"
        i=$((i + 1))
    done <"$guest/$name.err"
    untouched
}

# A load stopped by SIGINT: the guest's transcript is the start of the whole
# load's on the host, tick for tick, up to the last word's EWDS; those words
# hold the image, the others what they held.
stopped() {  # host folder, image
    local log=$chip/$n.log words
    words=$(grep -c ': EWDS$' "$log" || true)
    [ "$(cat "$guest/$name.status")" = 130 ] || bad "$name: exit status $(cat "$guest/$name.status"), not 130"
    if [ "$words" -lt 1 ] || [ "$words" -ge 256 ]; then bad "$name: $words words written: not stopped in the middle"; fi
    tail -n 1 "$log" | grep -q ': EWDS$' || bad "$name: the last instruction is not EWDS"
    head -n "$(wc -l <"$log")" "$1/log.txt" | cmp -s - "$log" || bad "$name: the transcript is not the start of the whole load's"
    { head -c $((2 * words)) "$2"; tail -c +$((2 * words + 1)) "$chip/$n.before"; } | cmp -s - "$chip/$n.after" ||
        bad "$name: the cells are not $words words of $2 and the old rest"
    [ "$(head -n 1 "$guest/$name.err")" = "$(head -n 1 "$1/err")" ] || bad "$name: first line differs"
    sed -n 2p "$guest/$name.err" | grep -w SIGINT | grep -qw "$words" || bad "$name: the stop line does not tell SIGINT and $words words"
    [ "$(wc -l <"$guest/$name.err")" = 2 ] || bad "$name: more than two lines"
    [ "$(wire selected)" = 0 ] || bad "$name: the chip is left selected"
    [ "$(wire enabled)" = 0 ] || bad "$name: the chip is left write-enabled"
}

# While eepio held the port the print job waited; it went out after eepio's
# last tick, all of it, on the data lines.
printed() {  # host folder
    grep -q '^ppdev' "$guest/$name.active" || bad "$name: the port was held by $(cat "$guest/$name.active"), not ppdev"
    grep -qx waiting "$guest/$name.lp" || bad "$name: the print job did not wait for eepio"
    grep -qx 'printed 0' "$guest/$name.lp" || bad "$name: the print job failed"
    local bytes first
    bytes=$(sed -n 's/^tick [0-9]*: 0x//p' "$chip/$n.wire" | tr -d '\n')
    [ "$bytes" = "$(od -An -tx1 "$guest/$name.job" | tr -d ' \n')" ] ||
        bad "$name: the data lines carried $bytes, not the print job"
    first=$(sed -n 's/^tick \([0-9]*\): 0x.*/\1/p' "$chip/$n.wire" | head -n 1)
    [ "${first:-0}" -ge "$(cat "$1/ticks")" ] || bad "$name: a print byte came at tick $first, inside the command"
}

judge() {  # boot name
    boot=$1
    local d=$run/$1
    guest=$d/guest chip=$d/chip chip46=
    # The usb boot's chip is in the guest, and a 93C46.
    if [ "$boot" = usb ]; then chip=$guest/chip chip46=93c46; fi
    [ -e "$guest/segments" ] || { bad "$1 boot: no cases ran"; return 0; }
    if [ -s "$guest/trouble" ]; then bad "$1 boot: $(cat "$guest/trouble")"; fi
    local expected
    expected=$(grep -c "^$1 " "$run/cases")
    [ "$(wc -l <"$guest/segments" 2>/dev/null || echo 0)" = "$expected" ] || bad "$1 boot: not all $expected cases ran"
    [ "$(sed -n 's/^commands //p' "$chip/run.wire" 2>/dev/null)" = "$expected" ] || bad "$1 boot: the chip saw not $expected marked commands"
    local road how args
    while read -r n name; do
        read -r _ _ _ road how args < <(grep -E "^$boot +$name " "$run/cases") || { bad "$name: not a case"; continue; }
        local h=$run/host/$boot-$name
        [ -e "$chip/$n.wire" ] || { bad "$name: nothing from the chip"; continue; }
        # shellcheck disable=SC2086
        case $how in
        same | printjob | probe)
            onhost "$h" "$chip/$n.before" $args
            if [ "$how" = probe ]; then
                # The probe's first line names the road: here the gpiochip.
                grep -q '^probe: road .*/dev/gpiochip[0-9]' "$guest/$name.err" || bad "$name: the probe does not name the gpiochip"
                grep -v '^probe: road ' "$guest/$name.err" >"$guest/$name.rest" || true
                grep -v '^probe: road ' "$h/err" >"$h/rest" || true
                alike messages "$guest/$name.rest" "$h/rest"
            else
                alike messages "$guest/$name.err" "$h/err"
            fi
            alike "exit statuses" "$guest/$name.status" "$h/status"
            alike "cells afterwards" "$chip/$n.after" "$h/chip.bin"
            alike transcripts "$chip/$n.log" "$h/log.txt"
            set -- $args
            if [ "$1" = s ]; then alike images "$guest/$name.img" "$h/$2"; fi
            if [ "$how" = printjob ]; then
                printed "$h"
            else
                [ "$(wire ticks)" = "$(cat "$h/ticks")" ] || bad "$name: $(wire ticks) ticks, on the host $(cat "$h/ticks")"
                # A gpiochip's tick is one set and one get: a get for each.
                if [ "$boot" = usb ] && [ "$(wire reads)" != "$(cat "$h/ticks")" ]; then
                    bad "$name: $(wire reads) reads of the pins for $(cat "$h/ticks") ticks"
                fi
                if grep -q '^tick [0-9]' "$chip/$n.wire"; then bad "$name: foreign bytes on the data lines"; fi
            fi
            ;;
        refused)
            if [ "$boot" = usb ]; then
                [ "$(cat "$guest/$name.status")" = 2 ] || bad "$name: exit status $(cat "$guest/$name.status"), not 2"
                { [ "$(wc -l <"$guest/$name.err")" = 1 ] && [[ $(cat "$guest/$name.err") =~ $gpiorefusal ]]; } ||
                    bad "$name: \"$(cat "$guest/$name.err")\" is not the refusal /$gpiorefusal/"
                untouched
            else
                refused "$road"
            fi
            ;;
        locked)
            if ! grep -q '\[integrity\]' "$guest/lockdown"; then
                echo "vm test: this kernel did not take lockdown=integrity ($(cat "$guest/lockdown")): $name not judged"
                continue
            fi
            [ "$(cat "$guest/$name.status")" = 2 ] || bad "$name: exit status $(cat "$guest/$name.status"), not 2"
            [[ $(cat "$guest/$name.err") =~ $lockdown ]] || bad "$name: \"$(cat "$guest/$name.err")\" is not the lockdown refusal"
            untouched
            ;;
        sigint)
            set -- $args
            onhost "$h" "$chip/$n.before" $args
            stopped "$h" "$run/$2"
            ;;
        *) usbcase "$how" $args ;;
        esac
    done <"$guest/segments"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# What one tick costs on each road: (time of s - time of r) / their tick
# difference, so that starting a process counts for neither; beside it the
# smallest loop making the same two accesses. The gpio road's are the usb
# boot's, on the emulated FT232R's gpiochip, a 93C46 (fewer ticks).
ticksof() {  # boot, case: the ticks the chip saw
    local g=$run/$1/guest c=$run/$1/chip n
    if [ "$1" = usb ]; then c=$g/chip; fi
    n=$(sed -n "s/^\([0-9]*\) $2\$/\1/p" "$g/segments")
    sed -n 's/^ticks //p' "$c/$n.wire"
}
bench() {
    local ticks gticks=
    ticks=$(($(ticksof main s-auto) - $(ticksof main r-auto)))
    if [ -n "$usbroad" ]; then gticks=$(($(ticksof usb s-gpio) - $(ticksof usb r-gpio))); fi
    {
        echo "road    eepio ns/tick  loop ns/tick  ratio   (medians of $(grep -c '^ppdev s ' "$run/main/guest/bench"); s - r = $ticks ticks)"
        for road in ppdev direct gpio; do
            local b=$run/main/guest/bench n=$ticks ts tr tf
            ts=$(awk -v r=$road '$1 == r && $2 == "s" { print $3 }' "$b" | median)
            tr=$(awk -v r=$road '$1 == r && $2 == "r" { print $3 }' "$b" | median)
            if [ $road = gpio ]; then
                b=$run/usb/guest/bench n=${gticks:-0}
                echo "gpio: an FT232R's CBUS pins through ftdi_sio and vhci_hcd, the device emulated in the guest" \
                    "(the cases s-gpio and r-gpio of a 93C46, s - r = ${gticks:-no} ticks; the loop's median of $(grep -c '^gpio floor ' "$b"))"
                ts=$(cat "$run/usb/guest/s-gpio.ns" 2>/dev/null || true) tr=$(cat "$run/usb/guest/r-gpio.ns" 2>/dev/null || true)
            fi
            tf=$(awk -v r=$road '$1 == r && $2 == "floor" { print $3 / $4 }' "$b" | median)
            awk -v road=$road -v ts="$ts" -v tr="$tr" -v tf="$tf" -v n="$n" 'BEGIN {
                f = tf
                if (n > 0) { e = (ts - tr) / n; printf "%-7s %13.0f %13.0f %7.2f\n", road, e, f, e / f }
                else printf "%-7s %13s %13.0f %7s   (eepio has no gpio road)\n", road, "-", f, "-" }'
        done
        # The direct loop again, writing a READ's bytes from a table: what
        # the chip's side costs, apart from the program's own work.
        echo "direct, a READ's bytes from a table: $(awk '$1 == "directread" && $2 == "floor" { print $3 / $4 }' "$run/main/guest/bench" | median) ns/tick"
    } | tee "$work/bench.txt"
}

boot main 400 ""
boot lockdown 120 "lockdown=integrity"
boot usb 400 "eepio.boot=usb"
judge main
judge lockdown
judge usb
if [ "$fail" = 0 ]; then bench; fi

if [ "$fail" = 0 ]; then
    rm -rf "$run"
    echo "vm test: passed"
else
    echo "vm test: failed; everything is in $run"
fi
exit "$fail"
