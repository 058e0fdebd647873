#!/bin/busybox sh
# shellcheck shell=dash disable=SC2086
# The guest's /init: loads the kernel's parallel-port drivers, runs the
# commands of /cases for this boot, each between two marks, measures the
# ticks of each road (main boot), and sends what it saw as a tar archive
# down the second serial line (ttyS1); then powers off.

/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t securityfs security /sys/kernel/security 2>/dev/null

boot=main
grep -q 'lockdown=integrity' /proc/cmdline && boot=lockdown
out=/out
mkdir -p $out
echo "$boot" >$out/boot
cat /sys/kernel/security/lockdown >$out/lockdown 2>/dev/null

for m in parport parport_pc ppdev; do
    insmod /lib/modules/$m.ko || echo "insmod $m failed" >>$out/trouble
done
# As Debian's udev rules leave it.
chgrp lp /dev/parport0 && chmod 0660 /dev/parport0
cat /proc/sys/dev/parport/parport0/base-addr >$out/base-addr 2>/dev/null

# Becomes eepio with EEPIO_PORT as the case asks, as the case's user, in
# /w; run it in a subshell, or in the background, where $! is eepio.
eepio_as() {  # user road args...
    user=$1 road=$2
    shift 2
    if [ "$road" = - ]; then set -- env -u EEPIO_PORT rig exec eepio "$@"; else set -- env EEPIO_PORT="$road" rig exec eepio "$@"; fi
    cd /w || exit
    [ "$user" = root ] && exec "$@" </dev/null
    exec su -s /bin/sh "$user" -c "exec $*" </dev/null
}

# Waits until eepio's first line is out, so that it holds the port.
started() {  # errfile pid
    while [ ! -s "$1" ] && kill -0 "$2" 2>/dev/null; do usleep 10000; done
}

n=0
grep -v '^#' /cases | while read -r b name user road how args; do
    [ "$b" = "$boot" ] || continue
    n=$((n + 1))
    echo "$n $name" >>$out/segments
    err=$out/$name.err
    rig mark begin || echo "$name: no begin mark" >>$out/trouble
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
    *)
        (eepio_as "$user" "$road" $args) 2>"$err"
        echo $? >$out/$name.status
        ;;
    esac
    rig mark end || echo "$name: no end mark" >>$out/trouble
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

dmesg >$out/dmesg
stty -F /dev/ttyS1 raw -echo
tar -cf /dev/ttyS1 -C $out .
poweroff -f
