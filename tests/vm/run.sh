#!/usr/bin/env bash
# A real kernel in the loop: Debian's kernel boots under QEMU with its own
# parport, parport_pc, ppdev and lp drivers, and eepio runs in the guest
# against the simulated chip behind QEMU's parallel port (the stand-in
# library). A third boot plugs an emulated FT232R into the guest's vhci_hcd
# (usbdev, a 93C46 behind its CBUS pins), whose pins ftdi_sio makes a
# gpiochip, then the emulated bridges one at a time (an FT232R and an FT232H
# in synchronous bit-bang mode, a CH341A, an Arduino Uno R3 whose CDC ACM
# device carries its serial bytes to eepio's firmware in the AVR simulator,
# cdc_acm making it /dev/ttyACM0), a 93C66 behind each. Every
# command is judged against the same command on the simulated chip on the
# host; then the cost of a tick on each road, and the bridges' round trips.
#
# Usage: run.sh EEPIO STANDIN RIG WORKDIR USBDEV FIRMWARE
#   EEPIO    the binary under test, copied into the guest with its libraries
#   STANDIN  the stand-in library loaded into QEMU
#   RIG      the guest's static helper (marks, the smallest loop, a timer,
#            the gpiochip's and the serial port's checks)
#   WORKDIR  the kernel is cached here, each run gets a folder of its own
#   USBDEV   the guest's static USB device (tests/usbip)
#   FIRMWARE the .hex of eepio's firmware the emulated Uno runs; - where
#            usbdev was built without the AVR simulator (no Uno cases)
# Needs qemu-system-x86, busybox-static, cpio, and apt-get
# download of Debian's kernel package (only on the first run).
set -euo pipefail

eepio=$(realpath "$1") standin=$(realpath "$2") rig=$(realpath "$3") work=$4 usbdev=$(realpath "$5") firmware=${6:--}
[ "$firmware" = - ] || firmware=$(realpath "$firmware")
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
modules=(parport parport_pc ppdev lp usb-common usbcore usbip-core vhci-hcd usbserial ftdi_sio cdc-acm)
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
# The 93C46 behind the FT232R and the 93C66 behind the bridges start with
# cells of their own.
pattern 53 7 | head -c 128 >"$run/cells46.bin"
pattern 29 3 >"$run/cells66.bin"
pattern 71 5 | head -c 128 >"$run/cells46r.bin"
head -c 128 "$run/load.bin" >"$run/load46.bin"
pattern 13 17 | head -c 128 >"$run/prog46.bin"

# The guest cases of eepio on a device of the usb boot need its road: the
# gpio road for the FT232R's gpiochip, ftdi for the FTDI bridges, ch341a for
# the CH341A (also with EEPIO_PORT unset), arduino for the Uno (which also
# needs a usbdev with the AVR simulator). Without the road they are left
# out, and the test says so. A tree that has the road's folder (roads/gpio,
# roads/ftdi, roads/ch341a, roads/arduino) and a binary that does not know
# it is a failure.
knows() {  # word: whether eepio knows the road
    local said
    said=$(EEPIO_PORT=$1 "$eepio" r 0 2>&1 </dev/null || true)
    [[ $said != *'not a road'* ]]
}
roads=
for word in gpio ftdi ch341a arduino; do
    if knows "$word"; then
        roads="$roads $word"
        continue
    fi
    if [ -d "$here/../../roads/$word" ]; then
        bad "the tree has roads/$word but $eepio refuses EEPIO_PORT=$word as no road"
    fi
done
if [ "$firmware" = - ] && [[ "$roads " == *" arduino "* ]]; then
    roads=${roads/ arduino/}
fi
# Each usb case's road word: that of the device last plugged in (the FT232R's
# gpiochip until the first plug); the rig's cases and the plugs need none.
grep -v '^#' "$here/cases" | awk -v roads="$roads " '
    $1 != "usb" { print; next }
    $5 == "plug" { word = $6 ~ /^ft232/ ? "ftdi" : $6 == "ch341a" ? "ch341a" : $6 == "uno" ? "arduino" : "gpio"
        if (word != "arduino" || index(roads, " arduino ")) print; else left[word]++
        next }
    $5 ~ /^(lines|serial|rigread|rigrequest|righeld|rigdetach)$/ { print; next }
    { if (word == "") word = "gpio"; if (index(roads, " " word " ")) print; else left[word]++ }
    END { for (w in left) printf "%s %d\n", w, left[w] > "/dev/stderr" }' >"$run/cases" 2>"$run/left"
while read -r word count; do
    if [ "$word" = arduino ] && [ "$firmware" = - ] && knows arduino; then
        echo "vm test: the Uno's $count cases of the usb boot are not run (no AVR simulator in usbdev)"
        continue
    fi
    echo "vm test: $eepio has no $word road: its $count cases of the usb boot are not run"
done <"$run/left"
# EEPIO_VM_ONLY=REGEX: only the cases whose names match it (name the plugs
# they need too), on the boots that have one, and no bench: a few cases
# against a build at hand.
only=${EEPIO_VM_ONLY:-}
if [ -n "$only" ]; then
    awk -v re="$only" '$2 ~ re' "$run/cases" >"$run/only"
    mv "$run/only" "$run/cases"
    [ -s "$run/cases" ] || { echo "vm test: no case's name matches EEPIO_VM_ONLY=$only"; exit 1; }
    echo "vm test: only the $(wc -l <"$run/cases") cases matching $only"
fi
hascases() { grep -q "^$1 " "$run/cases"; }

# The lines' values of the edges in their order (one a line), each run of
# SK pulses that follows one with CS high and DI low (the polls of a wait,
# or zero bits) kept as that one pulse: what the length of a wait leaves
# alone. The guest sums its edges so for the clocked cases, with this.
# shellcheck disable=SC2016
calm='function put(x) { print x; p2 = p1; p1 = x }
{ if (held) { held = 0; if ($0 == "1") next; put("3") }
  if ($0 == "3" && p1 == "1" && p2 == "3") { held = 1; next }
  put($0) }
END { if (held) put("3") }'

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
[ "$firmware" = - ] || cp "$firmware" "$root/eepio-atmega328p.hex"
for m in "${modules[@]}"; do
    if [ -e "$kdir/$m.ko" ]; then cp "$kdir/$m.ko" "$root/lib/modules/"; fi
done
cp "$here/guest.sh" "$root/init"
printf '%s\n' "$calm" >"$root/calm.awk"
chmod 0755 "$root/init"
cp "$run/cases" "$root/cases"
cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
lpuser:x:1000:1000:in group lp:/w:/bin/sh
other:x:1001:1001:in neither lp nor gpio:/w:/bin/sh
gpiouser:x:1002:1002:in group gpio:/w:/bin/sh
usbuser:x:1003:1003:in group plugdev:/w:/bin/sh
acmuser:x:1004:1004:in group dialout:/w:/bin/sh
EOF
cat >"$root/etc/group" <<'EOF'
root:x:0:
lp:x:7:lpuser
gpio:x:997:gpiouser
plugdev:x:46:usbuser
dialout:x:20:acmuser
lpuser:x:1000:
other:x:1001:
gpiouser:x:1002:
usbuser:x:1003:
acmuser:x:1004:
EOF
cp "$run/load.bin" "$run/stop.bin" "$root/w/"
cp "$run/cells46.bin" "$root/cells46.bin"
cp "$run/cells66.bin" "$run/cells46r.bin" "$run/load46.bin" "$run/prog46.bin" "$root/w/"
chmod 1777 "$root/w"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$run/initrd"

# One boot: the chip's stand-in loaded into QEMU, answering on a character
# device node of the run's own (the usb boot has no parallel port: its chips
# are in the guest, behind the emulated devices, which run beside eepio on
# a second processor); the console and the guest's results (a tar archive
# on its second serial line) go to files. The usb boot has 512 MB: in 256
# its emulator (some 50 MB in a whole load) and an eepio built with
# AddressSanitizer (some 90 MB) did not fit, and the guest's kernel killed
# eepio.
boot() {  # name, seconds it may take, kernel arguments
    local d=$run/$1 start=$SECONDS
    mkdir -p "$d/chip" "$d/guest"
    local machine=(-smp 2 -m 512)
    if [ "$1" != usb ]; then
        # QEMU opens the node and makes ppdev ioctls on it, which the
        # stand-in answers: an empty file of the run's own serves, so no
        # device node (and no root) is needed.
        if ! : >"$d/node"; then
            echo "vm test: cannot make the port's node $d/node"
            exit 1
        fi
        machine=(-m 256 -chardev "parallel,id=pp,path=$d/node" -device "isa-parallel,chardev=pp")
    fi
    LD_PRELOAD=$standin EEPIO_STANDIN_NODE=$d/node EEPIO_STANDIN_DIR=$d/chip \
        timeout "$2" qemu-system-x86_64 -accel tcg -nodefaults -display none -no-reboot \
        -kernel "$kdir/vmlinuz" -initrd "$run/initrd" -append "console=ttyS0 panic=-1 quiet $3" \
        -serial file:"$d/console" -serial file:"$d/results" "${machine[@]}" ||
        bad "$1 boot: qemu exited with status $?"
    if ! tar -xf "$d/results" -C "$d/guest" 2>/dev/null; then
        bad "$1 boot: no results from the guest; its console:"
        tail -n 30 "$d/console"
    fi
    echo "vm test: $1 boot took $((SECONDS - start)) s"
}

# The same command on the simulated chip on the host, from the cells the
# guest's chip had before it, in a folder holding the same files; on the
# usb boot the chip is the one behind the device (its member, its cycle),
# EEPIO_CHIP names it when it is no 93C66, and it polls as the device's road
# does: the roads over USB put 100 polls (the CH341A, the Uno) or 50 (FTDI
# boards) of a wait into each run. The trace gives the ticks and the edges.
simopts='' hostchip=''
onhost() {  # folder, cells, eepio's arguments...
    local h=$1 cells=$2
    shift 2
    mkdir -p "$h"
    cp "$run/load.bin" "$run/stop.bin" "$run/load46.bin" "$run/prog46.bin" "$h/"
    cp "$cells" "$h/chip.bin"
    (cd "$h" && env -i PATH="$PATH" EEPIO_PORT="sim$simopts,log=log.txt:chip.bin" EEPIO_TRACE=trace.vcd \
        ${hostchip:+EEPIO_CHIP=$hostchip} "$eepio" "$@" 2>err </dev/null && echo 0 >status || echo $? >status)
    { tail -n 1 "$h/trace.vcd" 2>/dev/null || true; } | tr -d '#' >"$h/ticks"
    vcdedges "$h/trace.vcd" >"$h/edges"
    rm -f "$h/trace.vcd"
}

# Each tick of a trace whose lines (CS 1, SK 2, DI 4) differ from the tick's
# before, lines low before the first: "TICK LINES", as usbdev writes them.
vcdedges() {  # trace
    [ -e "$1" ] || return 0
    awk 'function emit() { l = v["!"] + 2 * v["\""] + 4 * v["#"]; if (started && l != last) { printf "%s %x\n", t, l; last = l } }
        /^#/ { emit(); t = substr($0, 2); started = 1; next }
        started && /^[01][!"#]$/ { v[substr($0, 2, 1)] = substr($0, 1, 1) }
        END { emit() }' last=0 "$1"
}

# The chip's options on the host for the device of the case on the usb boot.
hostof() {
    local polls=1 busy
    case $(wire device) in ft232r | ft232h) polls=50 ;; ch341a | uno) polls=100 ;; esac
    # The host's chip counts its cycles in ticks: for one on the wall clock
    # (NNNNus) 650, 1.3 ms at 2 us a tick. How long a cycle lasts changes how
    # many polls a wait makes, not the instructions or the cells.
    busy=$(wire busy)
    [[ $busy != *us ]] || busy=650
    simopts=,chip=$(wire chip),busy=$busy,polls=$polls hostchip=
    [ "$(wire chip)" = 93c66 ] || hostchip=$(wire chip)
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

# With EEPIO_PORT unset, the CH341A is tried last, and there is none.
refusals=(
    '^/dev/parport0: .*permission denied.*lp'
    '^direct port instructions: .*operation not permitted.*root'
    '^ch341a: no CH341A programmer \(USB 1a86:5512\) found: plug one in$'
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
    plug)
        [ "$status" = 0 ] || bad "$name: the $1 was not plugged in: $(cat "$out" "$err")"
        [[ $(sed -n 2p "$out") =~ ^[0-9a-f]{4}:[0-9a-f]{4}\ /dev/bus/usb/[0-9]{3}/[0-9]{3}\ plugdev\ 660$ ]] ||
            bad "$name: \"$(sed -n 2p "$out")\" is not the device's node, group plugdev, mode 0660"
        if [ "$1" = uno ]; then
            [ "$(sed -n 3p "$out")" = "/dev/ttyACM0 dialout 660" ] ||
                bad "$name: \"$(sed -n 3p "$out")\" is not cdc_acm's /dev/ttyACM0, group dialout, mode 0660"
        fi
        untouched
        ;;
    ttyrefused)
        [ "$status" = 2 ] || bad "$name: exit status $status, not 2"
        { [ "$(wc -l <"$err")" = 1 ] && grep -Eq "$ttyrefusal" "$err"; } || bad "$name: \"$(cat "$err")\" is not the refusal /$ttyrefusal/"
        untouched
        ;;
    usbrefused)
        [ "$status" = 2 ] || bad "$name: exit status $status, not 2"
        { [ "$(wc -l <"$err")" = 1 ] && grep -Eq "$usbrefusal" "$err"; } || bad "$name: \"$(cat "$err")\" is not the refusal /$usbrefusal/"
        untouched
        ;;
    cut=*) pulled "${how#cut=}" "$@" ;;
    *) bad "$name: no judgement $how" ;;
    esac
}

usbrefusal='^(ftdi:d|ch341a):1/[0-9]+: cannot open /dev/bus/usb/[0-9]{3}/[0-9]{3}: permission denied'
ttyrefusal='^arduino:/dev/ttyACM0: cannot open /dev/ttyACM0: permission denied .*group dialout'

# A bridge pulled out once the chip had seen so many ticks: one line naming
# it after the first; a save keeps the old image and the cells, a load says
# how many cells it wrote, which hold the image, and the rest what they held
# (the cell it was writing either); and the same device, plugged in again,
# is back.
pulled() {  # ticks, eepio's arguments...
    local at=$1 err=$guest/$name.err status
    shift
    status=$(cat "$guest/$name.status")
    [ "$status" = 2 ] || bad "$name: exit status $status, not 2"
    [ "$(wire ticks)" = "$at" ] || bad "$name: the chip saw $(wire ticks) ticks, not the $at before the device went"
    [ "$(head -n 1 "$err")" = "$([ "$1" = s ] && echo "saving to $2" || echo "loading from $2")" ] ||
        bad "$name: first line \"$(head -n 1 "$err")\""
    { [ "$(wc -l <"$err")" = 2 ] && sed -n 2p "$err" | grep -Eq '^((ftdi:d|ch341a):1/[0-9]+|arduino:/dev/ttyACM0): '; } ||
        bad "$name: not one line naming the device after the first: $(cat "$err")"
    [[ $(cat "$guest/$name.back") =~ ^[0-9a-f]{4}:[0-9a-f]{4}\ /dev/bus/usb/ ]] ||
        bad "$name: the device did not come back: $(cat "$guest/$name.back")"
    if [ "$1" = s ]; then
        [ "$(cat "$guest/$name.img" 2>/dev/null)" = "the old image" ] || bad "$name: the old image was not kept"
        cmp -s "$chip/$n.before" "$chip/$n.after" || bad "$name: a save changed the cells"
        return 0
    fi
    local words took
    words=$(grep -c ': EWDS$' "$chip/$n.log" || true)
    took=$(sed -n 2p "$err" | sed -n 's/.*the load stopped with \([0-9]*\) of 256 words written from .*/\1/p')
    if [ -z "$took" ] || [ "$took" -lt 1 ] || [ "$took" -gt "$words" ] || [ "$took" -lt $((words - 1)) ]; then
        bad "$name: \"$(sed -n 2p "$err")\" does not say the $words words, or one fewer, that the chip took"
        return 0
    fi
    cmp -s <(head -c $((2 * took)) "$run/$2") <(head -c $((2 * took)) "$chip/$n.after") ||
        bad "$name: the first $took words are not those of $2"
    cmp -s <(tail -c +$((2 * took + 3)) "$chip/$n.before") <(tail -c +$((2 * took + 3)) "$chip/$n.after") ||
        bad "$name: the words after the $took written and the one in progress changed"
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

# What the probe's first line calls each device's road.
declare -A roadnames=([cbus]='.*/dev/gpiochip[0-9]' [ft232r]='ftdi:d:1/[0-9]+$' [ft232h]='ftdi:d:1/[0-9]+$'
    [ch341a]='ch341a:1/[0-9]+$' [uno]='arduino:/dev/ttyACM0$')

# The instructions and cycles of the transcript are the host's; not their
# ticks.
untimed() {  # host folder
    local t='s/^tick [0-9-]*: //'
    sed "$t" "$chip/$n.log" >"$guest/$name.said"
    sed "$t" "$1/log.txt" >"$1/said"
    alike "transcripts, but for their ticks," "$guest/$name.said" "$1/said"
}

# The edges in their order are the host's (the guest's sum of them in SUM),
# each line's values passed through what follows. On an FTDI board the bytes
# that set the lines low at the end are ticks too: one more edge, to all
# low, where the last tick had a line high.
inorder() {  # host folder, guest's sum, filter...
    local h=$1 sum
    sum=$(cat "$2")
    shift 2
    [ "$sum" = "$(cut -d ' ' -f 2 "$h/edges" | "$@" | md5sum | cut -d ' ' -f 1)" ] ||
        [ "$sum" = "$({ cut -d ' ' -f 2 "$h/edges"; echo 0; } | "$@" | md5sum | cut -d ' ' -f 1)" ] ||
        bad "$name: the chip saw other edges than on the host, or in another order"
}

# After the command an FTDI board has left bit-bang mode, its latency timer
# set low for it.
ftdileft() {
    [ "$(wire mode)" = 0x00 ] || bad "$name: the board is left in bit mode $(wire mode)"
    [ "$(wire latency)" -lt 16 ] || bad "$name: the latency timer is $(wire latency) ms"
}

# An FTDI board in synchronous bit-bang mode repeats the last tick of each
# run once more, for its sample, and the chip sees that byte as one more
# tick: the ticks are as many as the host's or more, by at most a byte a
# round trip.
bitbanged() {  # host folder
    untimed "$1"
    inorder "$1" "$chip/$n.linesum" cat
    local more=$(($(wire ticks) - $(cat "$1/ticks")))
    if [ "$more" -lt 0 ] || [ "$more" -gt "$(wire roundtrips)" ]; then
        bad "$name: $(wire ticks) ticks, on the host $(cat "$1/ticks"): not up to one more a round trip ($(wire roundtrips))"
    fi
    ftdileft
}

# A chip whose cycles run on the wall clock, behind answers held for a
# trip: each wait polls for as long as its cycle takes, so the ticks are
# not the host's, nor the number of SK pulses of its polls (calm, above);
# answers were held.
clocked() {  # host folder
    untimed "$1"
    inorder "$1" "$chip/$n.calmsum" awk "$calm"
    { [ "$(wire trip)" -gt 0 ] && [ "$(wire held)" -gt 0 ]; } ||
        bad "$name: no answer held on its way ($(wire held) for a trip of $(wire trip) us)"
    case $(wire device) in ft232r | ft232h) ftdileft ;; esac
}

# What a bridge may take in round trips: a whole save in 20 on an FTDI
# board and 300 on the CH341A, a whole load 20 a cell on an FTDI board and
# 40 on the CH341A.
declare -A savetrips=([ft232r]=20 [ft232h]=20 [ch341a]=300) loadtrips=([ft232r]=20 [ft232h]=20 [ch341a]=40)
trips() {  # device, command and its arguments
    local rt cells
    rt=$(wire roundtrips)
    case $2 in
    s) [ "$rt" -le "${savetrips[$1]}" ] || bad "$name: a save in $rt round trips, more than ${savetrips[$1]}" ;;
    l)
        cells=$(($(wc -c <"$run/$3") / 2))
        [ "$rt" -le $((cells * ${loadtrips[$1]})) ] ||
            bad "$name: a load of $cells cells in $rt round trips, more than ${loadtrips[$1]} a cell"
        ;;
    esac
}

judge() {  # boot name
    boot=$1
    local d=$run/$1
    guest=$d/guest chip=$d/chip
    # The usb boot's chips are in the guest.
    if [ "$boot" = usb ]; then chip=$guest/chip; fi
    [ -e "$guest/segments" ] || { bad "$1 boot: no cases ran"; return 0; }
    if [ -s "$guest/trouble" ]; then bad "$1 boot: $(cat "$guest/trouble")"; fi
    if grep -q 'Out of memory' "$guest/dmesg" 2>/dev/null; then
        bad "$1 boot: the guest ran out of memory: $(grep 'Out of memory' "$guest/dmesg" | head -n 1)"
    fi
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
        same | printjob | probe | ttyback | leftover | clocked)
            local device=
            simopts='' hostchip=''
            if [ "$boot" = usb ]; then
                device=$(wire device)
                hostof
            fi
            onhost "$h" "$chip/$n.before" $args
            if [ "$how" = probe ]; then
                # The probe's first line names the road: here the device.
                grep -Eq "^probe: road ${roadnames[${device:-cbus}]}" "$guest/$name.err" ||
                    bad "$name: the probe does not name the $device ($(head -n 1 "$guest/$name.err"))"
                grep -v '^probe: road ' "$guest/$name.err" >"$guest/$name.rest" || true
                grep -v '^probe: road ' "$h/err" >"$h/rest" || true
                alike messages "$guest/$name.rest" "$h/rest"
            else
                alike messages "$guest/$name.err" "$h/err"
            fi
            alike "exit statuses" "$guest/$name.status" "$h/status"
            alike "cells afterwards" "$chip/$n.after" "$h/chip.bin"
            set -- $args
            if [ "$1" = s ]; then alike images "$guest/$name.img" "$h/$2"; fi
            case $how:$device in
            clocked:*) clocked "$h" ;;
            *:ft232r | *:ft232h) bitbanged "$h" ;;
            *)
                alike transcripts "$chip/$n.log" "$h/log.txt"
                if [ "$how" = printjob ]; then
                    printed "$h"
                    continue
                fi
                [ "$(wire ticks)" = "$(cat "$h/ticks")" ] || bad "$name: $(wire ticks) ticks, on the host $(cat "$h/ticks")"
                if [ "$boot" = usb ]; then
                    [ "$(cat "$chip/$n.edgesum")" = "$(md5sum <"$h/edges" | cut -d ' ' -f 1)" ] ||
                        bad "$name: the chip saw other edges than on the host, or at other ticks"
                fi
                # A gpiochip's tick is one set and one get: a get for each.
                if [ "$device" = cbus ] && [ "$(wire reads)" != "$(cat "$h/ticks")" ]; then
                    bad "$name: $(wire reads) reads of the pins for $(cat "$h/ticks") ticks"
                fi
                ;;
            esac
            if grep -q '^tick [0-9]' "$chip/$n.wire"; then bad "$name: foreign bytes on the data lines: $(grep '^tick [0-9]' "$chip/$n.wire" | head -n 3)"; fi
            case $device in
            ft232r | ft232h | ch341a)
                [ "$(wire selected)" = 0 ] || bad "$name: the chip is left selected"
                trips "$device" $args
                ;;
            uno)
                [ "$(wire selected)" = 0 ] || bad "$name: the chip is left selected"
                # Every byte went at 1000000 baud 8N1 (the board drops what
                # comes at another), and the road put back the port's own
                # settings when it closed it: the tty's 9600 8N1.
                [ "$(wire linecoding)" = "9600 0 0 8" ] || bad "$name: the line coding is $(wire linecoding) after the command, not the tty's 9600 8N1 put back"
                [ "$(wire dropped)" = 0 ] || bad "$name: $(wire dropped) bytes were sent at another line coding"
                [ "$(wire dtr)" = 1 ] || [ "$(wire dtr)" = 0 ] || bad "$name: no DTR state"
                [ "$(wire resets)" -ge 1 ] || bad "$name: the board was never reset by DTR"
                ;;
            esac
            if [ "$how" = ttyback ]; then
                [ "$(cat "$guest/$name.tty")" = "$(printf 'before yes\nafter yes')" ] ||
                    bad "$name: /dev/ttyUSB0 was not there before and after the command: $(tr '\n' ' ' <"$guest/$name.tty")"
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

hasroad() { [[ "$roads " == *" $1 "* ]]; }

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
    if hasroad gpio; then gticks=$(($(ticksof usb s-gpio) - $(ticksof usb r-gpio))); fi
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

# Each command on a bridge: its round trips (the transfers the host waited
# for, usbdev's count), ticks and time in the guest, and what a real device
# would take: the larger of the ticks at the tick rate (the CH341A's is
# 1 MHz; an FTDI board's the case's rate=) and the round trips at 1 ms each
# at full speed, 0.125 ms at high speed. An Uno plays its ticks and carries
# its bytes in turn, so its sum: the ticks at 2 us, the bytes both ways at
# 10 us (1 000 000 baud, ten bits a byte), and the round trips at 1 ms.
bridges() {
    local g=$run/usb/guest n name
    echo "the bridges, chips whose cycles take 650 ticks (clocked: 1.3 ms, a round trip the trip held): round trips, ticks, the time in the guest, a real device's time"
    printf '%-7s %-6s %-14s %11s %9s %9s %10s %10s\n' device chip command "round trips" ticks rate guest real
    while read -r n name; do
        local w=$g/chip/$n.wire road how args
        read -r _ _ _ road how args < <(grep -E "^usb +$name " "$run/cases") || continue
        [ "$how" = same ] || [ "$how" = probe ] || [ "$how" = clocked ] || continue
        local device rate=1000000 per=1 trip
        device=$(sed -n 's/^device //p' "$w")
        case $device in ft232r | ft232h | uno) rate=500000 ;; ch341a) ;; *) continue ;; esac
        [[ $road =~ rate=([0-9]+) ]] && rate=${BASH_REMATCH[1]}
        [ "$(sed -n 's/^speed //p' "$w")" = high ] && per=0.125
        trip=$(sed -n 's/^trip //p' "$w")
        [ "${trip:-0}" = 0 ] || per=$(awk -v t="$trip" 'BEGIN { print t / 1000 }')
        awk -v d="$device" -v m="$(sed -n 's/^chip //p' "$w")" -v c="$args" -v rt="$(sed -n 's/^roundtrips //p' "$w")" -v t="$(sed -n 's/^ticks //p' "$w")" \
            -v rate="$rate" -v per="$per" -v ns="$(cat "$g/$name.ns" 2>/dev/null || echo 0)" \
            -v bytes="$(awk '$1 == "tobytes" || $1 == "frombytes" { b += $2 } END { print b + 0 }' "$w")" 'BEGIN {
                wire = t / rate * 1000; trips = rt * per; real = wire > trips ? wire : trips
                if (d == "uno") real = wire + bytes * 0.01 + trips
                # A whole load writes every cell of the chip, 16 bits each.
                split("93c46 64 93c56 128 93c66 256 93c76 512 93c86 1024", f, " ")
                for (i = 1; i < 10; i += 2) cells[f[i]] = f[i + 1]
                cell = c ~ /^l / && m in cells ? sprintf(" (%.1f a cell)", rt / cells[m]) : ""
                if (d == "uno") cell = cell sprintf(" (%d bytes)", bytes)
                printf "%-7s %-6s %-14s %11d %9d %6.0f kHz %8.2f s %7.0f ms%s\n", d, m, c, rt, t, rate / 1000, ns / 1e9, real, cell }'
    done <"$g/segments"
}

if hascases main; then boot main 400 ""; judge main; fi
if hascases lockdown; then boot lockdown 120 "lockdown=integrity"; judge lockdown; fi
if hascases usb; then boot usb 400 "eepio.boot=usb"; judge usb; fi
if [ "$fail" = 0 ] && [ -z "$only" ]; then
    bench
    bridges | tee -a "$work/bench.txt"
elif [ "$fail" = 0 ] && hascases usb; then
    bridges
fi

if [ "$fail" = 0 ]; then
    rm -rf "$run"
    echo "vm test: passed"
else
    echo "vm test: failed; everything is in $run"
fi
exit "$fail"
