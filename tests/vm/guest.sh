#!/bin/busybox sh
# shellcheck shell=dash disable=SC2086
# The guest's /init: loads the kernel's parallel-port drivers (the usb boot:
# its USB, USB/IP, FTDI and CDC ACM drivers, and plugs the emulated FT232R
# in, then the bridges and the Uno one at a time), runs the commands of /cases for this boot,
# each between two marks, measures the ticks of each road, and sends what
# it saw as a tar archive down the second serial line (ttyS1); then powers
# off.

/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t securityfs security /sys/kernel/security 2>/dev/null

boot=main
grep -q 'lockdown=integrity' /proc/cmdline && boot=lockdown
grep -q 'eepio.boot=usb' /proc/cmdline && boot=usb
out=/out
mkdir -p $out
echo "$boot" >$out/boot
cat /sys/kernel/security/lockdown >$out/lockdown 2>/dev/null

# The usb boot's device: the emulator's control socket, the FT232R's
# gpiochip's node, the kind of device plugged in and its USB ids, its
# node in /dev/bus/usb, and EEPIO_CHIP for its chip.
control=/tmp/usbdev.sock
cbus=
kind=cbus ids=0403:6001 node='' chipenv=EEPIO_CHIP=93c46

# Waits for the FT232R's gpiochip (ftdi_sio makes it once the kernel has
# enumerated the device) and gives it a group, as udev rules would.
findcbus() {
    cbus=
    i=0
    while [ $i -lt 200 ] && [ -z "$cbus" ]; do
        cbus=$(rig gpio find ftdi-cbus 2>/dev/null | cut -d ' ' -f 1)
        [ -n "$cbus" ] || usleep 50000
        i=$((i + 1))
    done
    if [ -z "$cbus" ]; then
        echo "no ftdi-cbus gpiochip after plugging the FT232R in" >>$out/trouble
        return 1
    fi
    chgrp gpio $cbus && chmod 0660 $cbus
}

# Waits for the device of the USB ids VID:PID to be enumerated, its node
# other than the one before (a device plugged in again has a new address),
# and gives the node group plugdev, as eepio's udev rule would.
findnode() {  # vid:pid
    old=$node node=
    i=0
    while [ $i -lt 200 ] && [ -z "$node" ]; do
        for d in /sys/bus/usb/devices/*; do
            [ "$(cat $d/idVendor 2>/dev/null):$(cat $d/idProduct 2>/dev/null)" = "$1" ] || continue
            at=$(printf '/dev/bus/usb/%03d/%03d' "$(cat $d/busnum)" "$(cat $d/devnum)")
            [ "$at" != "$old" ] && [ -e "$at" ] && node=$at
        done
        [ -n "$node" ] || usleep 50000
        i=$((i + 1))
    done
    if [ -z "$node" ]; then
        echo "no USB device $1 after plugging it in" >>$out/trouble
        return 1
    fi
    chgrp plugdev $node && chmod 0660 $node
}

# Waits for the serial port cdc_acm makes of an Uno and gives it group
# dialout, mode 0660, as Debian's udev rules do.
acmup() {
    i=0
    while [ $i -lt 200 ] && [ ! -e /dev/ttyACM0 ]; do
        usleep 50000
        i=$((i + 1))
    done
    if [ ! -e /dev/ttyACM0 ]; then
        echo "no /dev/ttyACM0 after plugging the Uno in" >>$out/trouble
        return 1
    fi
    chgrp dialout /dev/ttyACM0 && chmod 0660 /dev/ttyACM0
}

# Waits for the FTDI serial port ftdi_sio makes: yes or no.
ttyup() {
    i=0
    while [ $i -lt 100 ] && [ ! -e /dev/ttyUSB0 ]; do
        usleep 50000
        i=$((i + 1))
    done
    if [ -e /dev/ttyUSB0 ]; then echo yes; else echo no; fi
}

if [ $boot = usb ]; then
    # A module the image lacks is built into this kernel (run.sh).
    for m in usb-common usbcore usbip-core vhci-hcd usbserial ftdi_sio cdc-acm; do
        [ -e /lib/modules/$m.ko ] || continue
        insmod /lib/modules/$m.ko || echo "insmod $m failed" >>$out/trouble
    done
    mkdir -p $out/chip
    cp /cells46.bin /w/cells46.bin
    usbdev serve $control /w/cells46.bin 93c46 $out/chip 2>>$out/usbdev.err &
    findcbus
else
    for m in parport parport_pc ppdev; do
        insmod /lib/modules/$m.ko || echo "insmod $m failed" >>$out/trouble
    done
    # As Debian's udev rules leave it.
    chgrp lp /dev/parport0 && chmod 0660 /dev/parport0
    cat /proc/sys/dev/parport/parport0/base-addr >$out/base-addr 2>/dev/null
fi

mark() {  # begin or end
    if [ $boot = usb ]; then usbdev tell $control $1 >/dev/null; else rig mark $1; fi
}

# Becomes eepio with EEPIO_PORT as the case asks, as the case's user, in
# /w; run it in a subshell, or in the background, where $! is eepio. On
# the usb boot CBUS in the road is the gpiochip's node, EEPIO_CHIP names the
# chip behind the device plugged in when it is no 93C66, and the command is
# timed (the nanoseconds on standard output): the cases' own times are the
# roads' bench.
eepio_as() {  # user road args...
    user=$1 road=$2
    shift 2
    timer=''
    [ $boot = usb ] || chipenv=''
    [ $boot = usb ] && timer="rig time" road=$(echo "$road" | sed "s|CBUS|$cbus|")
    if [ "$road" = - ]; then set -- $timer env -u EEPIO_PORT $chipenv rig exec eepio "$@"; else set -- $timer env $chipenv EEPIO_PORT="$road" rig exec eepio "$@"; fi
    cd /w || exit
    [ "$user" = root ] && exec "$@" </dev/null
    exec su -s /bin/sh "$user" -c "exec $*" </dev/null
}

# Becomes the rig, as the case's user, in /w.
rig_as() {  # user args...
    user=$1
    shift
    cd /w || exit
    [ "$user" = root ] && exec rig "$@" </dev/null
    exec su -s /bin/sh "$user" -c "exec rig $*" </dev/null
}

# Waits until eepio's first line is out, so that it holds the port.
started() {  # errfile pid
    while [ ! -s "$1" ] && kill -0 "$2" 2>/dev/null; do usleep 10000; done
}

# Another consumer holding the gpiochip's line 1 (SK).
holder=
hold() {
    rig gpio hold $cbus 1 >/tmp/held &
    holder=$!
    while [ ! -s /tmp/held ] && kill -0 $holder 2>/dev/null; do usleep 10000; done
}

# After a detach: the same chip on a new device of the same kind, and its
# gpiochip, or its node.
replug() {  # file for what was found
    usbdev tell $control attach >/dev/null || echo "the $kind could not be plugged in again" >>$out/trouble
    if [ $kind = cbus ]; then
        findcbus
        rig gpio find ftdi-cbus >$1 2>&1
    else
        findnode $ids && echo "$ids $node" >$1
        [ $kind = uno ] && acmup
    fi
}

detach() {
    usbdev tell $control port >/tmp/port
    cat /tmp/port >/sys/devices/platform/vhci_hcd.0/detach
}

n=0
grep -v '^#' /cases | while read -r b name user road how args; do
    [ "$b" = "$boot" ] || continue
    n=$((n + 1))
    echo "$n $name" >>$out/segments
    # On the console too, with the time since boot: what a boot that runs
    # out of time was doing.
    echo "vm case $n $name at $(cut -d ' ' -f 1 /proc/uptime) s" >/dev/console
    err=$out/$name.err
    case $how in righeld | held) hold ;; esac
    # A bridge in ftdi_sio's hands, its serial port there before the command.
    if [ $how = ttyback ] && [ -e /lib/modules/ftdi_sio.ko ]; then
        insmod /lib/modules/ftdi_sio.ko || echo "insmod ftdi_sio failed" >>$out/trouble
    fi
    [ $how = ttyback ] && echo "before $(ttyup)" >$out/$name.tty
    # Replies in the bridge that nobody read, before the command's ticks
    # are counted: eepio must take none of them for its chip's.
    if [ $how = leftover ]; then
        bridge=ftdi
        [ $kind = ch341a ] && bridge=ch341a
        (rig_as root $bridge leave $node) >$out/$name.left 2>&1 || echo "$name: nothing left in the bridge: $(cat $out/$name.left)" >>$out/trouble
    fi
    mark begin || echo "$name: no begin mark" >>$out/trouble
    case $how in
    printjob)
        [ -e /dev/lp0 ] || insmod /lib/modules/lp.ko
        eepio_as "$user" "$road" $args 2>"$err" &
        pid=$!
        started "$err" $pid
        cat /proc/sys/dev/parport/parport0/devices/active >$out/$name.active
        printf 'print job\n' >$out/$name.job
        cat $out/$name.job >/dev/lp0 &
        job=$!
        sleep 1
        kill -0 $job 2>/dev/null && echo waiting >$out/$name.lp
        wait $pid
        echo $? >$out/$name.status
        wait $job
        echo "printed $?" >>$out/$name.lp
        ;;
    sigint)
        eepio_as "$user" "$road" $args 2>"$err" &
        pid=$!
        started "$err" $pid
        sleep 2
        kill -INT $pid
        wait $pid
        echo $? >$out/$name.status
        ;;
    plug)
        # The bridges are served without ftdi_sio, which binds to the FTDI
        # ones; ttyback loads it for itself.
        [ -e /sys/module/ftdi_sio ] && { rmmod ftdi_sio || echo "rmmod ftdi_sio failed" >>$out/trouble; }
        set -- $args
        usbdev tell $control "plug $*" >$out/$name.out 2>"$err"
        echo $? >$out/$name.status
        kind=$1 chipenv=
        [ "$2" = 93c66 ] || chipenv=EEPIO_CHIP=$2
        case $kind in ft232r) ids=0403:6001 ;; ft232h) ids=0403:6014 ;; ch341a) ids=1a86:5512 ;; uno) ids=2341:0043 ;; esac
        findnode $ids && echo "$ids $node $(stat -c '%G %a' $node)" >>$out/$name.out
        [ $kind = uno ] && acmup && echo "/dev/ttyACM0 $(stat -c '%G %a' /dev/ttyACM0)" >>$out/$name.out
        ;;
    cut=*)
        # The old image, which a save that fails must keep.
        set -- $args
        [ "$1" = s ] && { echo "the old image" >"/w/$2" && chmod 0666 "/w/$2"; }
        usbdev tell $control "cut ${how#cut=}" >/dev/null || echo "$name: no cut" >>$out/trouble
        (eepio_as "$user" "$road" $args) >$out/$name.ns 2>"$err"
        echo $? >$out/$name.status
        ;;
    detach)
        eepio_as "$user" "$road" $args >$out/$name.ns 2>"$err" &
        pid=$!
        started "$err" $pid
        sleep 1
        detach
        wait $pid
        echo $? >$out/$name.status
        ;;
    lines)
        set -- $args
        (rig_as "$user" gpio find $1) >$out/$name.out 2>"$err"
        echo $? >$out/$name.status
        ;;
    serial)
        (rig_as "$user" serial $args) >$out/$name.out 2>"$err"
        echo $? >$out/$name.status
        ;;
    rigread)
        (rig_as "$user" gpio read $cbus $args) >$out/$name.out 2>"$err"
        echo $? >$out/$name.status
        ;;
    rigrequest | righeld)
        (rig_as "$user" gpio request $cbus) >$out/$name.out 2>"$err"
        echo $? >$out/$name.status
        ;;
    rigdetach)
        (rig_as "$user" gpio detach $cbus "$(usbdev tell $control port)") >$out/$name.out 2>"$err"
        echo $? >$out/$name.status
        ;;
    *)
        if [ $boot = usb ]; then
            (eepio_as "$user" "$road" $args) >$out/$name.ns 2>"$err"
        else
            (eepio_as "$user" "$road" $args) 2>"$err"
        fi
        echo $? >$out/$name.status
        ;;
    esac
    mark end || echo "$name: no end mark" >>$out/trouble
    # The edges the chip saw, as two sums: with their ticks, and their lines
    # in order alone; for a chip on the wall clock a third, its polls' SK
    # pulses kept as one (/calm.awk).
    e=$out/chip/$n.edges
    if [ -e $e ]; then
        md5sum <$e | cut -d ' ' -f 1 >$out/chip/$n.edgesum
        cut -d ' ' -f 2 $e | md5sum | cut -d ' ' -f 1 >$out/chip/$n.linesum
        [ $how = clocked ] && cut -d ' ' -f 2 $e | awk -f /calm.awk | md5sum | cut -d ' ' -f 1 >$out/chip/$n.calmsum
        rm -f $e
    fi
    if [ -n "$holder" ]; then
        kill $holder
        wait $holder 2>/dev/null
        holder=
    fi
    if [ $how = ttyback ]; then
        echo "after $(ttyup)" >>$out/$name.tty
        [ -e /sys/module/ftdi_sio ] && { rmmod ftdi_sio || echo "rmmod ftdi_sio failed" >>$out/trouble; }
    fi
    case $how in rigdetach | detach) replug $out/$name.back ;; cut=*) replug $out/$name.back ;; esac
    set -- $args
    [ "$1" = s ] && cp "/w/$2" "$out/$name.img" 2>/dev/null
done

# What one tick costs on each road: a save and a read, timed, and the
# smallest loop making the same two accesses.
if [ $boot = main ]; then
    for road in ppdev direct; do
        dev=$road
        [ $road = ppdev ] && dev=/dev/parport0
        for _ in 1 2 3 4 5 6 7; do
            echo "$road s $(EEPIO_PORT=$dev rig time eepio s /tmp/bench.bin 2>/dev/null)"
            echo "$road r $(EEPIO_PORT=$dev rig time eepio r 5 2>/dev/null)"
            echo "$road floor $(rig floor $road 100000) 100000"
            [ $road = direct ] && echo "directread floor $(rig floor direct-read 100296) 100296"
        done >>$out/bench
    done
fi
# On the gpiochip the save and the read are the cases s-gpio and r-gpio.
if [ $boot = usb ]; then
    # The cases ran in a subshell, the bridges last: the FT232R's gpiochip
    # again.
    [ -e /sys/module/ftdi_sio ] || [ ! -e /lib/modules/ftdi_sio.ko ] || insmod /lib/modules/ftdi_sio.ko
    usbdev tell $control "plug cbus 93c46 1500 /w/cells46.bin" >/dev/null || echo "the FT232R could not be plugged in for the bench" >>$out/trouble
    findcbus
    for _ in 1 2 3; do
        echo "gpio floor $(rig floor gpio 1000 $cbus) 1000"
    done >>$out/bench
    usbdev tell $control quit >/dev/null || echo "the FT232R did not quit" >>$out/trouble
    cat /sys/devices/platform/vhci_hcd.0/status >$out/vhci-status
fi

dmesg >$out/dmesg
stty -F /dev/ttyS1 raw -echo
tar -cf /dev/ttyS1 -C $out .
poweroff -f
