#!/bin/sh
# /init of the test guest (busybox): mounts, the USB serial modules, then the cases the host
# names one at a time on the console (ttyS0): "@@ready" from here, "go KIND" (or "off", to
# power off) from the host; each case's results as "@@KEY VALUE" lines between "@@case KIND"
# and "@@end KIND". Between cases every process but this one is ended and the device, /tmp and
# /run/lock go back to the state the boot left. The kernel's command line names the driver
# (tolvek_driver=8250 or ftdi). The host side is tests/vm/vm_test.py.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs run /run
mount -t tmpfs tmp /tmp
mount -t debugfs debug /sys/kernel/debug
mkdir -p /run/lock && chmod 1777 /run/lock
for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio usbmon; do
  insmod /lib/modules/$m.ko || echo "@@problem insmod $m"
done

say() { echo "@@$*"; }
now() { cut -d' ' -f1 /proc/uptime; }

driver=$tolvek_driver
if [ "$driver" = 8250 ]; then dev=/dev/ttyS1; else dev=/dev/ttyUSB0; fi
i=0
while [ ! -c $dev ] && [ $i -lt 100 ]; do usleep 50000; i=$((i + 1)); done
[ -c $dev ] || say "problem no $dev"
chgrp 20 $dev && chmod 660 $dev
# The device's settings as the boot left them, given back before every case.
pristine=$(stty -F $dev -g)
stty -echo  # the host's words on the console are not sent back

# The driver's own view of the modem outputs while a run goes on: the 8250's line in
# /proc/tty/driver/serial (read without opening the port); for the USB adapter every
# modem-control request ftdi_sio sends to the chip, from usbmon.
sampler() {
  if [ "$driver" = 8250 ]; then
    while [ ! -e /tmp/stop ]; do grep '^1:' /proc/tty/driver/serial; done >/tmp/samples
  else
    cat /sys/kernel/debug/usb/usbmon/0u >/tmp/samples &
    echo $! >/tmp/sampler.pid
  fi
}
sampler_stop() {
  touch /tmp/stop
  [ -e /tmp/sampler.pid ] && { usleep 200000; kill "$(cat /tmp/sampler.pid)"; }
  wait
  sed 's/^/@@sample /' /tmp/samples
}

# run NAME [setpriv options --] ARGS: one tolvek run, its status and lines.
run() {
  name=$1
  shift
  "$@" >/tmp/$name.out 2>/tmp/$name.err
  echo "$?" >/tmp/$name.status
}
report() {
  name=$1
  say "status $name $(cat /tmp/$name.status)"
  sed "s/^/@@out $name /" /tmp/$name.out
  sed "s/^/@@err $name /" /tmp/$name.err
}

# wait_comm PID NAME: until process PID runs program NAME (its redirections made).
wait_comm() {
  i=0
  until [ "$(cat /proc/$1/comm 2>/dev/null)" = "$2" ] || [ $i -gt 100 ]; do
    usleep 20000
    i=$((i + 1))
  done
}

# hold COMMAND...: COMMAND started in the background (its output in /tmp/hold), its PID
# said. No job of this shell: busybox sh's wait for a job it killed now and then never
# comes back, its end unnoticed.
hold() {
  ("$@" >/tmp/hold 2>&1 </dev/null & echo $!)
}
# end_holder PID: SIGTERM, then until it has ended (a zombie of /init's, reaped at its next
# wait), within 5 s.
end_holder() {
  kill "$1"
  i=0
  while [ $i -lt 250 ]; do
    state=
    while read -r key value _; do
      [ "$key" = State: ] && state=$value
    done <"/proc/$1/status" 2>/dev/null
    { [ -z "$state" ] || [ "$state" = Z ]; } && break
    usleep 20000
    i=$((i + 1))
  done
}

tolvek="/bin/tolvek --com1 $dev"
# one_case KIND: one case's runs and their results.
one_case() {
case $1 in
  example | records | cts-never)
    file=/data/baza.txt
    [ "$kind" = records ] && file=/data/records.txt
    sampler &
    sampler_pid=$!
    say "start"
    run first $tolvek 1 19200 $file
    sampler_stop
    report first
    # The ports as sysfs shows them.
    run list /bin/tolvek --list
    report list
    # The kernel's console (console=ttyS0) is no port.
    if [ "$1" = example ]; then
      run console /bin/tolvek --com1 /dev/ttyS0 1 19200 $file
      report console
    fi
    ;;
  unplug-end)
    run first $tolvek 1 19200 /data/records.txt
    report first
    ;;
  second)
    sampler &
    run first $tolvek --paced 1 19200 /data/short.txt &
    first=$!
    # Well inside the first run's block: its lock file made, the command answered.
    i=0
    until [ -e /run/lock/LCK..${dev#/dev/} ] || [ $i -gt 250 ]; do usleep 20000; i=$((i + 1)); done
    usleep 600000
    run root $tolvek 1 19200 /data/baza.txt
    run user su -s /bin/sh -c "$tolvek 1 19200 /data/baza.txt" kasjer
    say "second-done $(now)"
    wait $first
    sampler_stop
    for r in first root user; do report $r; done
    ;;
  exclusive)
    holder=$(hold hold_exclusive $dev)
    i=0
    until [ -s /tmp/hold ] || [ $i -gt 100 ]; do usleep 20000; i=$((i + 1)); done
    # Root sees the holder among the processes; the user does not, and the open is refused.
    run first $tolvek 1 19200 /data/baza.txt
    run user su -s /bin/sh -c "$tolvek 1 19200 /data/baza.txt" kasjer
    end_holder $holder
    say "holder $holder"
    say "hold $(tail -n 1 /tmp/hold)"
    report first
    report user
    ;;
  held)
    # A program that only holds the port open, without a lock or the exclusive mode: root's,
    # seen by root; then the user's own, seen by the user.
    holder=$(hold sh -c "exec sleep 60 <>$dev")
    wait_comm $holder sleep
    run first $tolvek 1 19200 /data/baza.txt
    end_holder $holder
    holder_user=$(hold su -s /bin/sh -c "exec sleep 60 <>$dev" kasjer)
    wait_comm $holder_user sleep
    run user su -s /bin/sh -c "$tolvek 1 19200 /data/baza.txt" kasjer
    end_holder $holder_user
    say "holder $holder"
    say "holder-user $holder_user"
    report first
    report user
    ;;
  unplug)
    sampler &
    say "start"
    run first $tolvek --paced 1 19200 /data/baza.txt
    say "ended"
    report first
    # Nothing left hanging: no tolvek, no task stuck in the kernel.
    for p in /proc/[0-9]*; do
      state=$(sed -n 's/^State:\t\(.\).*/\1/p' $p/status 2>/dev/null)
      [ "$state" = D ] && say "stuck $(cat $p/comm)"
      [ "$state" != Z ] && [ "$(cat $p/comm 2>/dev/null)" = tolvek ] && say "left $p"
    done
    [ -e $dev ] && say "problem $dev still there"
    sampler_stop
    ;;
  *)
    say "problem unknown case $1"
    ;;
esac
}

# A case that does not end in its time: every process but this one ended, so that its
# runs come back and the next case starts clean.
watchdog() {
  sleep 30
  say "problem the case did not end within 30 s"
  for p in /proc/[0-9]*; do
    parent= state=
    while read -r key value _; do
      case $key in State:) state=$value ;; PPid:) parent=$value ;; esac
    done <$p/status 2>/dev/null
    [ "$parent" = 2 ] || [ "$parent" = 0 ] ||
      say "process ${p#/proc/} of $parent, $state: $(tr '\0' ' ' <$p/cmdline 2>/dev/null)"
  done
  kill -KILL -1
}

# Every process but this one (/init) ended and reaped, within 2 s (a task stuck in the kernel
# stays).
end_others() {
  kill -KILL -1 2>/dev/null
  i=0
  while [ $i -lt 20 ]; do
    usleep 100000 &
    wait
    alive=
    for p in /proc/[0-9]*; do
      pid=${p#/proc/} state= parent=
      [ "$pid" = 1 ] && continue
      while read -r key value _; do
        case $key in State:) state=$value ;; PPid:) parent=$value ;; esac
      done <$p/status 2>/dev/null
      # Kernel threads are kthreadd's (2) children; a zombie is reaped by the next wait.
      [ "$parent" = 2 ] || [ "$parent" = 0 ] || [ "$state" = Z ] || [ -z "$state" ] || alive=$pid
    done
    [ -z "$alive" ] && break
    i=$((i + 1))
  done
}

while :; do
  say "ready"
  read -r word kind || break
  [ "$word" = go ] || break
  say "case $kind"
  # (busybox's stty says it could not do all when only the speed fields it kept differ.)
  stty -F $dev $pristine 2>/dev/null
  [ "$(stty -F $dev -g)" = "$pristine" ] || say "problem $dev not back to the boot's settings"
  # Settings another program left, to be found again after the run.
  stty -F $dev 2400 cs7 -parenb cstopb -crtscts hupcl
  say "stty-before $(stty -F $dev -g)"
  # The 8250's transmit count goes on from case to case: where this case's starts.
  [ "$driver" = 8250 ] &&
    say "tx-before $(sed -n 's/^1:.* tx:\([0-9]*\).*/\1/p' /proc/tty/driver/serial)"
  # Started from a subshell that ends at once: no job of this shell, which the cases' waits
  # would wait for.
  (watchdog &)
  one_case "$kind"
  [ -e $dev ] && say "stty-after $(stty -F $dev -g)"
  ls /run/lock | sed 's/^/@@lockfile /'
  say "end $kind"
  end_others
  rm -rf /tmp/* /run/lock/*
done
poweroff -f
