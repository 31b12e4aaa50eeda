#!/usr/bin/python3
"""The Pi in the van: the Debian package under a real systemd and udev, in QEMU guests.

testing/pi/run.sh starts this; see there for what it checks. Everything here runs on the
host: it builds the guest's disks, starts the guests, talks to them over their second serial
port (a shell agent inside, testing/pi/agent) and QEMU's QMP monitor, and judges what came
back. Standard library only.
"""

import argparse
import base64
import concurrent.futures
import fcntl
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD = 38
PAGE = 4096  # the guest's page: writeback's unit
ENTRY = 16
# From a request heard by the module to its reply complete on the line: the request's echo and
# the 38 bytes at 8192 baud (52.5 ms) and the module's pause before it answers.
REPLY_SECONDS = 0.055
CABLE_SERIAL = "DTCVAN0001"
STATE = "/var/lib/datrak/ttyUSB0"
UNIT = "datrak@ttyUSB0.service"
# Where a disk of its own holds the logs: the dynamic user's state directories live below
# /var/lib/private (/var/lib/datrak/ttyUSB0 is a link into it).
LOG_PLACE = "/var/lib/private/datrak"
# The mount options that let a vfat stick hold the logs (the README gives the same line): the
# files belong to root and the group dialout, which the service's user is in; "quiet" lets the
# state directory's chown and chmod pass, which vfat cannot store.
VFAT_OPTIONS = "uid=0,gid=dialout,fmask=0117,dmask=0007,quiet"
# The module's reply in these runs: every record must be exactly this.
FRAME = bytes.fromhex("F9 78 01 04 00 00 00 00 00 00 00 00 00 34 FA A8 FD 95 FD D7 E0 86 FE F3 F3"
                      " FF 00 FF 00 FF 00 5A 5A 5A 5A 5A 5A EB")


def boot_frame(boot):
    """The reply of a chain's module on its boot-th boot: FRAME with the boot's number in a
    data byte and the checksum made right again, so that a record stored twice, or one of an
    earlier run stored after a later one, cannot pass for a new one."""
    frame = bytearray(FRAME)
    frame[31] = boot & 0xFF
    frame[-1] = (-sum(frame[:-1])) & 0xFF
    return bytes(frame)


RULE_INSTALL = ("cp /usr/share/dtcview/90-datrak.rules /etc/udev/rules.d/ && "
                "sed -i -e 's/PUT-THE-SERIAL-HERE/%s/' -e '0,/^#SUBSYSTEM/s/^#SUBSYSTEM/SUBSYSTEM/' "
                "/etc/udev/rules.d/90-datrak.rules && udevadm control --reload" % CABLE_SERIAL)
# Packages of the guest beside the package's own dependencies.
BASE_PACKAGES = ["systemd", "systemd-sysv", "udev", "kmod", "e2fsprogs", "dosfstools", "curl",
                 "mosquitto", "mosquitto-clients"]
# Units a logger in a van does without; masked so that boot is quick and quiet.
MASKED = [
    "e2scrub_reap.service", "e2scrub_all.timer", "apt-daily.timer", "apt-daily-upgrade.timer",
    "dpkg-db-backup.timer", "fstrim.timer", "systemd-tmpfiles-clean.timer", "getty-static.service",
    "getty@tty1.service", "serial-getty@ttyS0.service", "serial-getty@ttyS1.service",
    "systemd-logind.service", "systemd-fsck-root.service", "systemd-remount-fs.service",
    "systemd-timesyncd.service", "systemd-journal-flush.service", "systemd-update-utmp.service",
    "systemd-update-utmp-runlevel.service", "systemd-pstore.service", "systemd-hwdb-update.service",
    "systemd-journal-catalog-update.service", "systemd-machine-id-commit.service",
    "ldconfig.service", "sys-kernel-debug.mount", "sys-kernel-tracing.mount",
    "dev-hugepages.mount", "dev-mqueue.mount", "sys-kernel-config.mount",
    "sys-fs-fuse-connections.mount", "modprobe@drm.service", "modprobe@fuse.service",
    "modprobe@configfs.service", "modprobe@dm_mod.service", "modprobe@efi_pstore.service",
    "modprobe@loop.service", "systemd-firstboot.service", "systemd-random-seed.service",
    "systemd-sysusers.service", "first-boot-complete.target",
]
# Kernel modules: the initramfs's (each after what it needs) and the rest for udev and mount.
INITRAMFS_MODULES = ["virtio_pci", "virtio_blk", "crc32c_generic", "ext4"]
MODULE_TREES = ["kernel/drivers/usb", "kernel/drivers/virtio", "kernel/drivers/block",
                "kernel/fs/ext4", "kernel/fs/jbd2", "kernel/fs/mbcache.ko", "kernel/fs/fat",
                "kernel/fs/nls", "kernel/lib", "kernel/crypto", "kernel/arch/x86/crypto"]


# The bounds of the van's timed claims, loose enough for a loaded machine.
PLUG_TO_POLL = 8.0  # s, the cable plugged in to the module hearing the first poll
UNPLUG_TO_STOP = 3.0  # s, the USB disconnect to the unit stopped (the guest's journal)
SECURITY_SCORE = 0.4  # systemd-analyze security's exposure level for the recorder's unit


def seconds(value):
    return "none" if value is None else "%.2f s" % value


def say(line):
    print(line, flush=True)


class Skip(Exception):
    """A tool or file the guests cannot do without: outside CI the step is skipped with one
    line (exit 77), under CI=true it fails."""


class BuildFailed(Exception):
    """The guests could not be built (a failed download, mmdebstrap): a failure everywhere."""


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def lock_file(path):
    """An exclusive lock held as long as the returned file stays open."""
    f = open(path, "w")
    fcntl.flock(f, fcntl.LOCK_EX)
    return f


# --- the kernel --------------------------------------------------------------------------------

def kernel(cache):
    """Debian's current kernel, unpacked: (directory, version, vmlinux ELF or None, vmlinuz)."""
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                         text=True).stdout
    m = re.search(r"Depends: (linux-image-\S+)", out)
    package = m.group(1) if m else None
    if package is None:
        known = sorted(d for d in os.listdir(cache) if d.startswith("linux-image-"))
        if not known:
            raise Skip("the package linux-image-amd64 is not known to apt (apt-get update)")
        package = known[-1]
    root = os.path.join(cache, package)
    with lock_file(os.path.join(cache, ".kernel.lock")):
        if not os.path.exists(os.path.join(root, "ready")):
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            if subprocess.run(["apt-get", "download", "-q", package], cwd=root,
                              capture_output=True, timeout=180).returncode != 0:
                raise BuildFailed("cannot download " + package)
            deb = [f for f in os.listdir(root) if f.endswith(".deb")][0]
            deb = os.path.join(root, deb)
            patterns = ["./boot/vmlinuz-*", "./lib/modules/*/modules.*"]
            patterns += ["./lib/modules/*/" + t + ("" if t.endswith(".ko") else "/*")
                         for t in MODULE_TREES]
            tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
            subprocess.run(["tar", "-x", "-C", root, "--wildcards"] + patterns, stdin=tar.stdout,
                           stderr=subprocess.DEVNULL)
            tar.wait()
            os.remove(deb)
            vmlinuz = [f for f in os.listdir(os.path.join(root, "boot"))][0]
            vmlinuz = os.path.join(root, "boot", vmlinuz)
            # The bzImage holds the ELF kernel as an XZ stream: QEMU boots that ELF through its
            # PVH entry at once, where the bzImage first unpacks itself (seconds under TCG).
            data = open(vmlinuz, "rb").read()
            at = data.find(b"\xfd7zXZ\x00")
            if at >= 0:
                elf = subprocess.run(["xz", "-dc", "--single-stream"], input=data[at:],
                                     capture_output=True).stdout
                if elf[:4] == b"\x7fELF":
                    open(os.path.join(root, "vmlinux"), "wb").write(elf)
            version = os.listdir(os.path.join(root, "lib", "modules"))[0]
            run(["/bin/busybox", "depmod", "-b", root, version])
            open(os.path.join(root, "ready"), "w").close()
    version = os.listdir(os.path.join(root, "lib", "modules"))[0]
    vmlinux = os.path.join(root, "vmlinux")
    vmlinuz = os.path.join(root, "boot", "vmlinuz-" + version)
    return root, version, vmlinux if os.path.exists(vmlinux) else None, vmlinuz


def module_order(kroot, version, names):
    """The module files for `names`, each after the ones it needs, as modules.dep says."""
    mdir = os.path.join(kroot, "lib", "modules", version)
    deps = {}
    for line in open(os.path.join(mdir, "modules.dep")):
        path, _, rest = line.partition(":")
        deps[path.strip()] = rest.split()
    by_name = {os.path.basename(p)[:-3].replace("-", "_"): p for p in deps}
    order = []

    def add(path):
        for d in deps.get(path, []):
            add(d)
        if path not in order:
            order.append(path)

    for n in names:
        if n not in by_name:
            raise BuildFailed("the kernel has no module " + n)
        add(by_name[n])
    return [os.path.join(mdir, p) for p in order]


def initramfs(work, kroot, version):
    root = os.path.join(work, "initramfs")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "bin"))
    os.makedirs(os.path.join(root, "modules"))
    shutil.copy("/bin/busybox", os.path.join(root, "bin", "busybox"))
    shutil.copy(os.path.join(HERE, "init"), os.path.join(root, "init"))
    os.chmod(os.path.join(root, "init"), 0o755)
    with open(os.path.join(root, "modules", "modules.order"), "w") as order:
        for path in module_order(kroot, version, INITRAMFS_MODULES):
            shutil.copy(path, os.path.join(root, "modules"))
            order.write(os.path.basename(path) + "\n")
    image = os.path.join(work, "initrd.gz")
    files = subprocess.run(["find", "."], cwd=root, capture_output=True).stdout
    cpio = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=files,
                          capture_output=True, check=True).stdout
    open(image, "wb").write(subprocess.run(["gzip", "-1"], input=cpio, capture_output=True,
                                           check=True).stdout)
    return image


# --- the root file system ----------------------------------------------------------------------

def apt_sources():
    """The host's apt sources (one-line and deb822 files), as mmdebstrap takes them."""
    files = []
    if os.path.exists("/etc/apt/sources.list"):
        files.append("/etc/apt/sources.list")
    d = "/etc/apt/sources.list.d"
    if os.path.isdir(d):
        files += sorted(os.path.join(d, f) for f in os.listdir(d)
                        if f.endswith(".list") or f.endswith(".sources"))
    return [f for f in files if open(f).read().strip()]


def deb_depends(deb):
    """The package names of the .deb's Depends (alternatives: the first)."""
    field = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True,
                           check=True).stdout
    names = []
    for part in field.split(","):
        name = part.split("|")[0].strip().split(" ")[0].split(":")[0]
        if name:
            names.append(name)
    return names


def rootfs_tarball(cache, deb):
    """The guest's Debian 12 (mmdebstrap minbase), built once per package list and sources."""
    packages = sorted(set(BASE_PACKAGES + deb_depends(deb)))
    sources = apt_sources()
    if not sources:
        raise Skip("apt has no sources to build the guest's system from")
    key = hashlib.sha256()
    key.update(("bookworm minbase " + " ".join(packages) + "\n").encode())
    for s in sources:
        key.update(open(s, "rb").read())
    tarball = os.path.join(cache, "rootfs-" + key.hexdigest()[:16] + ".tar.zst")
    with lock_file(os.path.join(cache, ".rootfs.lock")):
        if not os.path.exists(tarball):
            say("pi: building the guest's system with mmdebstrap (once; kept in %s)" % cache)
            partial = tarball + ".partial"
            started = time.monotonic()
            with open(partial, "wb") as out:
                mm = subprocess.Popen(
                    ["mmdebstrap", "--variant=minbase", "--include=" + ",".join(packages),
                     "--format=tar", "bookworm", "-"] + sources,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                zstd = subprocess.Popen(["zstd", "-q", "-T0", "-3"], stdin=mm.stdout, stdout=out)
                mm.stdout.close()
                err = mm.stderr.read()
                if mm.wait() != 0 or zstd.wait() != 0:
                    os.remove(partial)
                    tail = err.decode(errors="replace").strip().splitlines()[-1:]
                    raise BuildFailed("mmdebstrap failed: " + " ".join(tail))
            os.rename(partial, tarball)
            say("pi: the guest's system took %.0f s, %.0f MB" %
                (time.monotonic() - started, os.path.getsize(tarball) / 1e6))
    return tarball


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def root_image(work, tarball, kroot, version, deb):
    """The root disk: the cached system, the kernel's modules, the agent, the package file."""
    root = os.path.join(work, "rootfs")
    if os.path.exists(root):
        run(["rm", "-rf", root])
    os.makedirs(root)
    run(["tar", "--zstd", "-x", "-f", tarball, "-C", root, "--numeric-owner"])
    # The modules udev and mount load, indexed by the guest's own depmod (run through the
    # guest's loader, so the host needs no kmod of its own).
    mods = os.path.join(root, "usr/lib/modules", version)
    os.makedirs(os.path.dirname(mods), exist_ok=True)
    run(["cp", "-a", os.path.join(kroot, "lib/modules", version), os.path.dirname(mods)])
    for f in os.listdir(mods):
        if f.startswith("modules.") and f not in ("modules.order", "modules.builtin",
                                                   "modules.builtin.modinfo"):
            os.remove(os.path.join(mods, f))
    libs = ":".join(os.path.join(root, d) for d in ("usr/lib/x86_64-linux-gnu",
                                                    "lib/x86_64-linux-gnu"))
    run([os.path.join(root, "lib64/ld-linux-x86-64.so.2"), "--library-path", libs,
         "--argv0", "depmod", os.path.join(root, "usr/bin/kmod"), "-b", root, version])
    etc = os.path.join(root, "etc")
    write(os.path.join(etc, "hostname"), "van\n")
    os.remove(os.path.join(etc, "systemd/system/default.target")) if os.path.lexists(
        os.path.join(etc, "systemd/system/default.target")) else None
    os.symlink("/lib/systemd/system/multi-user.target",
               os.path.join(etc, "systemd/system/default.target"))
    write(os.path.join(etc, "fstab"), "/dev/vda / ext4 rw 0 0\n")
    write(os.path.join(etc, "systemd/journald.conf.d/van.conf"), "[Journal]\nStorage=volatile\n")
    write(os.path.join(etc, "systemd/system.conf.d/van.conf"),
          "[Manager]\nShowStatus=no\nDefaultTimeoutStopSec=10s\n")
    for unit in MASKED:
        link = os.path.join(etc, "systemd/system", unit)
        if not os.path.lexists(link):
            os.symlink("/dev/null", link)
    shutil.copy(os.path.join(HERE, "agent"), os.path.join(root, "usr/local/sbin/van-agent"))
    os.chmod(os.path.join(root, "usr/local/sbin/van-agent"), 0o755)
    shutil.copy(os.path.join(HERE, "van-agent.service"), os.path.join(etc, "systemd/system"))
    wants = os.path.join(etc, "systemd/system/multi-user.target.wants")
    os.makedirs(wants, exist_ok=True)
    os.symlink("../van-agent.service", os.path.join(wants, "van-agent.service"))
    os.makedirs(os.path.join(root, "var/lib/private"), mode=0o700, exist_ok=True)
    os.chmod(os.path.join(root, "var/lib/private"), 0o700)
    shutil.copy(deb, os.path.join(root, "root/dtcview.deb"))
    image = os.path.join(work, "root.img")
    if os.path.exists(image):
        os.remove(image)
    run(["mkfs.ext4", "-q", "-F", "-L", "root", "-d", root, image, "1G"], stdout=subprocess.DEVNULL)
    run(["rm", "-rf", root])
    return image


# --- a guest -------------------------------------------------------------------------------

class Sim:
    """ebcmsim on a pseudo-terminal: the module behind the cable, with its trace."""

    def __init__(self, build, work, name, flags=()):
        self.trace_path = os.path.join(work, name + ".trace")
        if os.path.exists(self.trace_path):
            os.remove(self.trace_path)
        self.proc = subprocess.Popen(
            [os.path.join(build, "tools/ebcmsim/ebcmsim"), "--exit-with-parent",
             "--trace", self.trace_path] + list(flags),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.pty = self.proc.stdout.readline().strip()
        if not self.pty:
            raise RuntimeError("ebcmsim did not start")

    def trace(self):
        """[(monotonic seconds, name)] of every frame heard so far."""
        lines = []
        try:
            for line in open(self.trace_path):
                parts = line.split()
                if len(parts) >= 2 and not line.startswith("#"):
                    lines.append((float(parts[0]) / 1000.0, parts[-1]))
        except FileNotFoundError:
            pass
        return lines

    def hold(self, on):
        self.proc.send_signal(signal.SIGSTOP if on else signal.SIGCONT)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.terminate()
            self.proc.wait()


class Lines:
    """Lines from a stream socket, each read with a deadline."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def read(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError
            if not data:
                raise EOFError
            self.buffer += data
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode(errors="replace").rstrip("\r")


def connect(path, deadline):
    while True:
        try:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            return s
        except (FileNotFoundError, ConnectionRefusedError):
            s.close()
            if time.monotonic() > deadline:
                raise TimeoutError(path)
            time.sleep(0.02)


# Every QEMU started, so that none outlives this run, however it ends.
RUNNING = set()
RUNNING_LOCK = threading.Lock()
STOPPING = threading.Event()  # set: no guest starts any more


def stop_every_guest():
    with RUNNING_LOCK:
        STOPPING.set()
        for proc in list(RUNNING):
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        RUNNING.clear()


class Guest:
    """One QEMU guest: the root disk (a copy-on-write layer over root.img), a log disk, the
    xHCI controller the cable is plugged into, the agent on ttyS1 and QMP."""

    def __init__(self, env, name, log_disk=None, throttle=False):
        self.env = env
        self.name = name
        self.dir = os.path.join(env.work, name)
        os.makedirs(self.dir, exist_ok=True)
        self.root = os.path.join(self.dir, "root.qcow2")
        if os.path.exists(self.root):
            os.remove(self.root)  # a layer over an older root.img would read as garbage
        run(["qemu-img", "create", "-q", "-f", "qcow2", "-b", env.root_image, "-F", "raw",
             self.root])
        self.log_disk = log_disk
        self.throttle = throttle
        self.proc = None
        self.boots = 0

    def start(self, sim=None, cable_at_boot=False):
        self.boots += 1
        self.sim = sim
        for f in ("agent.sock", "qmp.sock"):
            p = os.path.join(self.dir, f)
            if os.path.exists(p):
                os.remove(p)
        env = self.env
        console = os.path.join(self.dir, "console-%d.log" % self.boots)
        argv = ["qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-smp", "2",
                "-m", "384", "-nodefaults", "-display", "none", "-no-reboot"]
        if env.vmlinux and env.qboot:
            argv += ["-bios", env.qboot, "-kernel", env.vmlinux]
        else:
            argv += ["-kernel", env.vmlinuz]
        argv += ["-initrd", env.initrd, "-append",
                 "console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init systemd.show_status=0",
                 "-chardev", "file,id=console,path=" + console, "-serial", "chardev:console",
                 "-chardev", "socket,id=agent,path=%s/agent.sock,server=on,wait=off" % self.dir,
                 "-serial", "chardev:agent",
                 "-chardev", "socket,id=qmp,path=%s/qmp.sock,server=on,wait=off" % self.dir,
                 "-mon", "chardev=qmp,mode=control",
                 "-drive", "file=%s,if=none,id=root,format=qcow2" % self.root,
                 "-device", "virtio-blk-pci,drive=root"]
        if self.log_disk:
            drive = "file=%s,if=none,id=log,format=raw" % self.log_disk
            if self.throttle:
                drive += ",throttling.iops-total=20"
            argv += ["-drive", drive, "-device", "virtio-blk-pci,drive=log"]
        argv += ["-device", "qemu-xhci,id=xhci"]
        if sim:
            argv += ["-chardev", "serial,id=line,path=" + sim.pty]
            if cable_at_boot:
                argv += ["-device", self.cable_device()]
        self.started = time.monotonic()
        with RUNNING_LOCK:
            if STOPPING.is_set():
                raise RuntimeError("the run is ending")
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                         stdout=open(os.path.join(self.dir, "qemu.out"), "a"),
                                         stderr=subprocess.STDOUT)
            RUNNING.add(self.proc)
        deadline = self.started + 10
        self.agent = Lines(connect(os.path.join(self.dir, "agent.sock"), deadline))
        self.qmp_sock = connect(os.path.join(self.dir, "qmp.sock"), deadline)
        self.qmp_lines = Lines(self.qmp_sock)
        self.qmp_lines.read(deadline)  # the greeting
        self.qmp("qmp_capabilities")
        self.plugged = cable_at_boot
        self.next_id = 0

    def cable_device(self):
        return "usb-serial,id=cable,bus=xhci.0,chardev=line,serial=" + CABLE_SERIAL

    def wait_ready(self, timeout=120):
        deadline = time.monotonic() + timeout
        while self.agent.read(deadline) != "@@ready":
            pass
        self.boot_seconds = time.monotonic() - self.started
        return self.boot_seconds

    def sh(self, command, timeout=60):
        """Runs `command` in the guest; returns (status, output)."""
        self.next_id += 1
        ident = str(self.next_id)
        self.agent.sock.sendall((ident + " " + command + "\n").encode())
        deadline = time.monotonic() + timeout
        out = []
        while True:
            line = self.agent.read(deadline)
            if line.startswith("@@end " + ident + " "):
                if out and out[-1] == "":
                    out.pop()  # the line end the agent adds
                return int(line.split()[2]), "\n".join(out)
            out.append(line)

    def qmp(self, command, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.qmp_sock.sendall((json.dumps(msg) + "\n").encode())
        deadline = time.monotonic() + 10
        while True:
            reply = json.loads(self.qmp_lines.read(deadline))
            if "return" in reply or "error" in reply:
                return reply

    def plug(self):
        args = dict(p.split("=", 1) for p in self.cable_device().split(",")[1:])
        reply = self.qmp("device_add", driver="usb-serial", **args)
        self.plugged = "return" in reply
        return reply

    def unplug(self):
        # QEMU 7.2 crashes when bytes reach a USB-serial device that is being removed, so the
        # module is held still around it: its reply is cut wherever it was, as by a pulled cable.
        if self.sim:
            self.sim.hold(True)
            time.sleep(0.1)
        reply = self.qmp("device_del", id="cable")
        deadline = time.monotonic() + 10
        # The device is gone once the guest has let go of it.
        while "error" not in reply and time.monotonic() < deadline:
            if "cable" not in json.dumps(self.qmp("qom-list", path="/machine/peripheral")):
                break
            time.sleep(0.05)
        if self.sim:
            self.sim.hold(False)
        self.plugged = False
        # Plugged in again before the guest has seen it go, the cable would never have gone.
        self.sh("timeout 20 bash -c 'while [ -e /dev/ttyUSB0 ] || "
                "systemctl is-active -q dev-ttyUSB0.device; do sleep 0.05; done'", timeout=30)
        return reply

    def cut(self):
        """The power cut: QEMU killed with SIGKILL; returns the moment (monotonic)."""
        self.proc.send_signal(signal.SIGKILL)
        moment = time.monotonic()
        self.proc.wait()
        self.close()
        return moment

    def poweroff(self, timeout=60):
        try:
            self.agent.sock.sendall(b"0 systemctl poweroff\n")
        except OSError:
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.close()

    def close(self):
        for s in (getattr(self, "agent", None), getattr(self, "qmp_lines", None)):
            if s:
                s.sock.close()
        if self.sim:
            self.sim.stop()


# --- the run -------------------------------------------------------------------------------

class Env:
    pass


def prepare(args):
    for tool in ("qemu-system-x86_64", "qemu-img", "mmdebstrap", "zstd", "mkfs.ext4", "mkfs.vfat",
                 "e2fsck", "fsck.fat", "apt-get", "apt-cache", "dpkg-deb", "cpio", "xz"):
        if shutil.which(tool) is None:
            raise Skip(tool + " is not found on PATH")
    if not os.path.exists("/bin/busybox") or subprocess.run(
            ["ldd", "/bin/busybox"], capture_output=True).returncode == 0:
        raise Skip("no static busybox at /bin/busybox (package busybox-static)")
    if os.geteuid() != 0:
        raise Skip("building the guest's disks needs root (device nodes, owners)")
    env = Env()
    env.build = os.path.abspath(args.build)
    env.deb = os.path.abspath(args.deb)
    if not os.path.exists(env.deb):
        raise BuildFailed("no package at " + env.deb)
    env.work = os.path.abspath(args.work or os.path.join(env.build, "pi"))
    os.makedirs(env.work, exist_ok=True)
    cache = args.cache
    os.makedirs(cache, exist_ok=True)
    started = time.monotonic()
    env.kroot, env.version, env.vmlinux, env.vmlinuz = kernel(cache)
    env.qboot = "/usr/share/qemu/qboot.rom" if os.path.exists("/usr/share/qemu/qboot.rom") else None
    if not (env.vmlinux and env.qboot):
        say("pi: no qboot firmware or ELF kernel: booting the bzImage through the BIOS (slower)")
    tarball = rootfs_tarball(cache, env.deb)
    env.initrd = initramfs(env.work, env.kroot, env.version)
    env.root_image = root_image(env.work, tarball, env.kroot, env.version, env.deb)
    env.prepare_seconds = time.monotonic() - started
    return env


class Report:
    """The verdicts of every guest, in one list, and the figures beside them."""

    def __init__(self):
        self.lock = threading.Lock()
        self.passed = 0
        self.failed = 0
        self.figures = {}
        self.cuts = []

    def check(self, name, ok, detail=""):
        with self.lock:
            if ok:
                self.passed += 1
                say("pi: ok   " + name)
            else:
                self.failed += 1
                say("pi: FAIL " + name)
                for line in str(detail).strip().splitlines()[-30:]:
                    say("    " + line)
        return ok

    def figure(self, name, value):
        with self.lock:
            self.figures.setdefault(name, []).append(value)


def wait_in_guest(g, condition, timeout, pause=0.1):
    """True once the shell condition holds in the guest (it sleeps there between tries)."""
    rc, _ = g.sh("timeout %s bash -c %s" % (timeout, shlex.quote(
        "until %s; do sleep %s; done" % (condition, pause))), timeout=timeout + 10)
    return rc == 0


def read_file(g, path):
    rc, out = g.sh("[ -e %s ] && base64 -w0 %s; echo" % (path, path))
    return base64.b64decode(out.strip()) if out.strip() else b""


def unit_state(g):
    _, out = g.sh("systemctl show -p ActiveState,Result,ExecMainStatus,NRestarts " + UNIT)
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def journal(g, unit=UNIT):
    """The unit's journal lines as (guest monotonic seconds, text)."""
    _, out = g.sh("journalctl -b -o short-monotonic --no-pager -q -u " + unit
                  if unit else "journalctl -b -k -o short-monotonic --no-pager -q")
    lines = []
    for line in out.splitlines():
        m = re.match(r"\[\s*([0-9.]+)\]\s+\S+\s+([^:]+):\s?(.*)", line)
        if m:
            lines.append((float(m.group(1)), m.group(2), m.group(3)))
    return lines


def journal_time(lines, pattern, last=False):
    hits = [t for t, _, text in lines if re.search(pattern, text)]
    return (hits[-1] if last else hits[0]) if hits else None


def records_ok(data):
    return len(data) >= RECORD and len(data) % RECORD == 0 and all(
        data[k:k + RECORD] == FRAME for k in range(0, len(data), RECORD))


def frames(trace, name):
    return [t for t, n in trace if n == name]


def fresh_disk(path, fs, label, size="256M"):
    if os.path.exists(path):
        os.remove(path)
    run(["truncate", "-s", size, path])
    if fs == "ext4":
        run(["mkfs.ext4", "-q", "-F", "-L", label, path], stdout=subprocess.DEVNULL)
    else:
        run(["mkfs.vfat", "-n", label, path], stdout=subprocess.DEVNULL)


# --- the van: plugging, pulling, stopping, the unit's hardening and restarts ------------------

def installed_guest(env, report, name, log_disk=None):
    """A guest booted with the package installed by dpkg -i and the README's udev rule."""
    g = Guest(env, name, log_disk=log_disk)
    g.start(Sim(env.build, g.dir, "sim-1", ["--frame", FRAME.hex()]))
    boot = g.wait_ready()
    rc, out = g.sh("dpkg -i /root/dtcview.deb")
    report.check("%s: the package installs with dpkg -i" % name, rc == 0, out)
    rc, out = g.sh(RULE_INSTALL)
    report.check("%s: the README's udev rule installed and loaded" % name, rc == 0, out)
    return g, boot


def settle(env, report):
    """The restarts: what a restart cannot mend is named once, the rest meets a limit; and a
    vfat stick at the log's place."""
    plain = os.path.join(env.work, "settle-stick.img")
    fresh_disk(plain, "vfat", "STICK", "64M")
    g, _ = installed_guest(env, report, "settle", plain)
    g.plug()
    wait_in_guest(g, "[ -s %s/abs_4.dat ]" % STATE, 30)
    g.sh("systemctl stop " + UNIT)
    g.unplug()
    # 8. A restart cannot mend another recorder on the log: one try, then the unit settles.
    g.sh("flock -x %s/abs_4.dat sleep 60 >/dev/null 2>&1 & echo $! >/run/holder" % STATE)
    g.plug()
    settled = wait_in_guest(g, "systemctl is-failed -q " + UNIT, 30)
    time.sleep(11)  # longer than RestartSec=
    state = unit_state(g)
    said = sum("another datrak is recording to this log" in t for _, _, t in journal(g))
    report.check("another recorder on the log: exit status 3, no restart, named once",
                 settled and state.get("ExecMainStatus") == "3" and state.get("NRestarts") == "0"
                 and state.get("ActiveState") == "failed" and said == 1,
                 "%s, named %d times" % (state, said))
    g.sh("kill $(cat /run/holder); systemctl reset-failed " + UNIT)
    g.unplug()

    # 6. A vfat stick at the log's place: with its default options the unit says so once ...
    g.sh("mkdir -p %s && mount /dev/vdb %s" % (LOG_PLACE, LOG_PLACE))
    g.plug()
    settled = wait_in_guest(g, "systemctl is-failed -q " + UNIT, 30)
    time.sleep(11)
    state = unit_state(g)
    said = sum("Failed to set up special execution directory" in t for _, _, t in journal(g))
    report.check("vfat with default options: status 238 named once, no restart loop",
                 settled and state.get("ExecMainStatus") == "238" and
                 state.get("NRestarts") == "0" and said == 1, "%s, named %d times" % (state, said))
    g.unplug()
    # ... and with the README's mount line it records.
    g.sh("umount %s; mount -t vfat -o %s /dev/vdb %s; systemctl reset-failed %s" %
         (LOG_PLACE, VFAT_OPTIONS, LOG_PLACE, UNIT))
    g.plug()
    came = wait_in_guest(g, "[ $(stat -c %%s %s/ttyUSB0/abs_4.dat 2>/dev/null || echo 0) -ge %d ]" %
                         (LOG_PLACE, 5 * RECORD), 30)
    g.sh("systemctl stop " + UNIT)
    data = read_file(g, LOG_PLACE + "/ttyUSB0/abs_4.dat")
    report.check("vfat mounted with the README's line: records arrive",
                 came and records_ok(data), g.sh("journalctl -b --no-pager | tail -20")[1])
    g.unplug()
    g.sh("umount " + LOG_PLACE)
    # 8. Any other failure is retried, five starts in two minutes at most: a full disk.
    g.sh("mount -t tmpfs -o size=256k tmpfs %s && (cat /dev/zero >%s/fill 2>/dev/null; true)" %
         (LOG_PLACE, LOG_PLACE))
    seen = journal(g)
    since = seen[-1][0] if seen else 0.0
    g.plug()
    # Judged by systemd's own account and the guest's clock, not by this machine's: a start
    # slowed by the load shows as a later start, not as a missed bound. The wait is generous:
    # five starts fit the limit's two minutes.
    started = time.monotonic()
    settled = wait_in_guest(g, "systemctl is-failed -q " + UNIT, 300)
    took = time.monotonic() - started
    state = unit_state(g)
    lines = [line for line in journal(g) if line[0] > since]
    starts = [t for t, who, text in lines if who.startswith("systemd") and
              text.startswith("Started ")]
    ends = [t for t, _, text in lines if text.startswith("Aufzeichnung durch einen Schreibfehler beendet")]
    story = "starts at %s, failed writes at %s; %s" % (
        ", ".join("%.1f" % t for t in starts), ", ".join("%.1f" % t for t in ends), state)
    story += "\n" + "\n".join("%.1f %s: %s" % line for line in lines[-12:])
    # systemd says when its limit refused a start; after that it starts the unit no more by
    # itself, so no start follows.
    limited = [t for t, who, text in lines if who.startswith("systemd") and
               "Start request repeated too quickly" in text]
    report.check("a full disk: retried, then the unit settles at its start limit (%.0f s)" % took,
                 settled and state.get("ActiveState") == "failed" and len(limited) == 1 and
                 starts and starts[-1] < limited[0], story)
    # Five starts (StartLimitBurst=5), each RestartSec=10 after the last one's failed write (a
    # second less for the journal's stamps), within StartLimitIntervalSec=2min.
    paused = [b - a for a, b in zip(ends, starts[1:])]
    span = starts[-1] - starts[0] if starts else 0
    report.check("a full disk: five starts, each 10 s after the last one failed, the fifth %.0f s "
                 "after the first" % span,
                 len(starts) == 5 and len(ends) == 5 and all(p >= 9 for p in paused) and
                 span < 120, story)
    g.unplug()
    g.sh("umount %s; systemctl reset-failed %s" % (LOG_PLACE, UNIT))
    g.poweroff()


def van(env, report):
    g = Guest(env, "van")
    sim = Sim(env.build, g.dir, "sim-1", ["--frame", FRAME.hex()])
    g.start(sim)
    boot = g.wait_ready()
    report.figure("boot to the agent, s", boot)
    _, analyze = g.sh("systemd-analyze time | head -n 1")
    say("pi: van booted in %.1f s (%s)" % (boot, analyze.strip()))
    rc, out = g.sh("dpkg -i /root/dtcview.deb")
    report.check("the package installs with dpkg -i", rc == 0, out)
    rc, out = g.sh(RULE_INSTALL)
    report.check("the README's udev rule installed and loaded", rc == 0, out)

    # 1. The cable plugged in starts the recording.
    plugged = time.monotonic()
    g.plug()
    came = wait_in_guest(g, "[ -s %s/abs_4.dat ]" % STATE, 30)
    first_poll = frames(sim.trace(), "message4")
    plug_to_poll = first_poll[0] - plugged if first_poll else None
    if plug_to_poll is not None:
        report.figure("plug to first poll (host), s", plug_to_poll)
    report.check("plugging the cable starts %s and records arrive" % UNIT, came,
                 g.sh("systemctl status --no-pager %s; journalctl -b --no-pager | tail -30" % UNIT)[1])
    # 0.9-1.8 s here (udev, systemd, the start): the bound leaves room for a loaded machine.
    report.check("plug to the first poll within %.0f s (%s)" % (PLUG_TO_POLL, seconds(plug_to_poll)),
                 plug_to_poll is not None and 0 < plug_to_poll <= PLUG_TO_POLL)
    wait_in_guest(g, "[ $(stat -c %%s %s/abs_4.dat) -ge %d ]" % (STATE, 20 * RECORD), 20)
    data = read_file(g, STATE + "/abs_4.dat")
    report.check("every record is the module's reply, whole (%d records)" % (len(data) // RECORD),
                 records_ok(data))
    lines = journal(g)
    texts = [text for _, _, text in lines]
    kernel = journal(g, None)
    report.check("the journal names the device and the log, run 1",
                 "COM1 = /dev/ttyUSB0" in texts and
                 "Aufzeichnung von /dev/ttyUSB0 in %s/abs_4.dat, Aufnahme 1" % STATE in texts and
                 "Antworten kommen" in texts, "\n".join(texts))
    attached = journal_time(kernel, r"now attached to ttyUSB0")
    coming = journal_time(lines, r"^Antworten kommen")
    if attached is not None and coming is not None:
        report.figure("plug (ttyUSB0 attached) to first record, s", coming - attached)

    # 3. A stop sends mode 9 once and ends with 0.
    before = len(frames(sim.trace(), "mode9"))
    g.sh("systemctl stop " + UNIT)
    state = unit_state(g)
    time.sleep(0.5)
    mode9 = len(frames(sim.trace(), "mode9")) - before
    report.check("systemctl stop: mode 9 once, exit status 0, result success",
                 mode9 == 1 and state.get("ExecMainStatus") == "0" and
                 state.get("Result") == "success", "mode 9 frames: %d, %s" % (mode9, state))
    texts = [text for _, _, text in journal(g)]
    report.check("the journal has the closing line",
                 any(re.match(r"Aufzeichnung beendet: \d+ Datensaetze angehaengt an %s/abs_4.dat" % STATE, t)
                     for t in texts), "\n".join(texts[-5:]))

    # 2. Pulled out after a plug: the unit stops through BindsTo=, with success.
    g.unplug()
    g.plug()
    running = wait_in_guest(g, "journalctl -b -q -u %s | grep -q 'Aufnahme 2'" % UNIT, 30) and \
        wait_in_guest(g, "journalctl -b -q -u %s | grep -c 'Antworten kommen' | grep -q 2" % UNIT, 30)
    report.check("plugged in again: the unit starts again (run 2)", running,
                 g.sh("journalctl -b --no-pager -u %s | tail" % UNIT)[1])
    pulled = time.monotonic()
    g.unplug()
    stopped = wait_in_guest(g, "! systemctl is-active -q " + UNIT, 30)
    host_stop = time.monotonic() - pulled
    state = unit_state(g)
    report.check("pulling the cable stops the unit, result success",
                 stopped and state.get("Result") == "success" and
                 state.get("ExecMainStatus") == "0", state)
    kernel = journal(g, None)
    gone = journal_time(kernel, r"USB disconnect", last=True)
    ended = journal_time(journal(g), r"Deactivated successfully|Stopped", last=True)
    unplug_to_stop = ended - gone if gone is not None and ended is not None else None
    if unplug_to_stop is not None:
        report.figure("unplug (USB disconnect) to the unit stopped, s", unplug_to_stop)
    report.figure("unplug to inactive (host, with the module held still), s", host_stop)
    # 0.02-0.3 s here, by the guest's own journal.
    report.check("the unit stopped within %.0f s of the USB disconnect (%s)" % (
        UNPLUG_TO_STOP, seconds(unplug_to_stop)),
        unplug_to_stop is not None and 0 <= unplug_to_stop <= UNPLUG_TO_STOP,
        "\n".join("%.3f %s" % (t, text) for t, _, text in kernel[-10:]))

    rc, out = g.sh("systemd-analyze security %s | tail -n 1" % UNIT)
    m = re.search(r"exposure level for \S+: ([0-9.]+)", out)
    score = float(m.group(1)) if m else None
    if score is not None:
        report.figure("systemd-analyze security (in the guest)", score)
    report.check("systemd-analyze security rates the unit %.1f or better (%s)" % (
        SECURITY_SCORE, score), score is not None and score <= SECURITY_SCORE, out)
    g.poweroff()

    # 2. A cable plugged in at boot starts the recording too.
    sim = Sim(env.build, g.dir, "sim-2", ["--frame", FRAME.hex()])
    g.start(sim, cable_at_boot=True)
    g.wait_ready()
    came = wait_in_guest(g, "journalctl -b -q -u %s | grep -q 'Antworten kommen'" % UNIT, 60)
    report.check("a cable plugged in at boot starts the recording", came,
                 g.sh("journalctl -b --no-pager | tail -20")[1])
    web(env, report, g)
    mqtt(env, report, g)
    g.poweroff()


def web(env, report, g):
    """dtcweb@ serves the folder the recorder fills: the latest record over HTTP."""
    rc, _ = g.sh("[ -e /lib/systemd/system/dtcweb@.service ]")
    if not report.check("the package has dtcweb@.service", rc == 0):
        return
    # The latest record stays the latest once the recording has stopped.
    g.sh("systemctl stop " + UNIT)
    records = len(read_file(g, STATE + "/abs_4.dat")) // RECORD
    g.sh("systemctl start dtcweb@ttyUSB0")
    up, latest, out = web_serves(g)
    report.check("dtcweb@ serves the same folder: curl gets the latest record (%d)" % records,
                 up and latest.get("record") == records and latest.get("recording") is False,
                 out + "\n" + g.sh("journalctl -b --no-pager -u dtcweb@ttyUSB0 | tail")[1])


WEB_UNIT = "dtcweb@ttyUSB0.service"
# Where dtcweb@ sees the recorder's folder, and the token's folder.
WEB_LOG = "/run/dtcweb/ttyUSB0/log"
WEB_STATE = "/var/lib/private/dtcweb/ttyUSB0"


def web_state(g):
    _, out = g.sh("systemctl show -p ActiveState,Result,ExecMainStatus,NRestarts,MainPID " +
                  WEB_UNIT)
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def as_web_user(g, command):
    """`command` run in dtcweb@'s own mount namespace as its user: what the service can do."""
    return g.sh("pid=$(systemctl show -p MainPID --value %s); "
                "nsenter -t $pid -m -- setpriv --reuid=$(stat -c %%u /proc/$pid) "
                "--regid=$(stat -c %%g /proc/$pid) --clear-groups sh -c %s 2>&1" %
                (WEB_UNIT, shlex.quote(command)))


def web_serves(g):
    """Whether dtcweb@ has started and printed its address, and /api/latest as the page's
    cookie opens it: (up, the latest record's object, the answer)."""
    token = "journalctl -b -q -u %s | grep -o 'token=[0-9a-f]*' | tail -n 1" % WEB_UNIT
    up = wait_in_guest(g, "[ -n \"$(%s)\" ] && curl -s -o /dev/null http://127.0.0.1:8080/" %
                       token, 30)
    _, out = g.sh("rm -f /run/jar; curl -s -L -o /dev/null -b /run/jar -c /run/jar "
                  "\"http://127.0.0.1:8080/?$(%s)\" && curl -s -b /run/jar "
                  "http://127.0.0.1:8080/api/latest" % token)
    try:
        latest = json.loads(out)
    except ValueError:
        latest = {}
    return up, latest, out


def web_unit(env, report):
    """dtcweb@ under real systemd: the recorder's folder read-only, its own state elsewhere,
    the README's vfat stick served, and a failure no restart mends settling."""
    stick = os.path.join(env.work, "web-stick.img")
    fresh_disk(stick, "vfat", "STICK", "64M")
    g, _ = installed_guest(env, report, "web", stick)
    g.plug()
    wait_in_guest(g, "[ $(stat -c %%s %s/abs_4.dat 2>/dev/null || echo 0) -ge %d ]" %
                  (STATE, 5 * RECORD), 30)
    g.sh("systemctl stop " + UNIT)
    g.unplug()
    log = LOG_PLACE + "/ttyUSB0/abs_4.dat"
    records = len(read_file(g, log)) // RECORD
    g.sh("systemctl start " + WEB_UNIT)
    up, latest, out = web_serves(g)
    report.check("dtcweb@ serves the recorder's folder (%d records)" % records,
                 up and latest.get("record") == records,
                 out + "\n" + g.sh("journalctl -b --no-pager -u %s | tail" % WEB_UNIT)[1])
    # 13. Its state is its own folder alone, and the recorder's folder is read-only to it.
    _, env_line = g.sh("tr '\\0' '\\n' </proc/$(systemctl show -p MainPID --value %s)/environ"
                       " | grep ^STATE_DIRECTORY=" % WEB_UNIT)
    _, token_at = g.sh("ls %s/token %s/token 2>&1" % (WEB_STATE, LOG_PLACE + "/ttyUSB0"))
    report.check("dtcweb@'s state: its own folder only, the token kept there",
                 env_line.strip() == "STATE_DIRECTORY=/var/lib/dtcweb/ttyUSB0" and
                 (WEB_STATE + "/token") in token_at and "No such file" in token_at,
                 env_line + token_at)
    size = len(read_file(g, log))
    rc_append, said_append = as_web_user(g, "printf xx >>%s/abs_4.dat" % WEB_LOG)
    rc_new, said_new = as_web_user(g, "touch %s/planted" % WEB_LOG)
    rc_own, said_own = as_web_user(g, "touch /var/lib/dtcweb/ttyUSB0/probe && "
                                      "rm /var/lib/dtcweb/ttyUSB0/probe")
    report.check("dtcweb@'s user cannot write the recorder's folder (read-only), only its own",
                 rc_append != 0 and "Read-only file system" in said_append and rc_new != 0 and
                 len(read_file(g, log)) == size and rc_own == 0,
                 "append: %d %s; new file: %d %s; own state: %d %s" %
                 (rc_append, said_append, rc_new, said_new, rc_own, said_own))
    g.sh("systemctl stop " + WEB_UNIT)

    # 14. The README's vfat stick (root:dialout 0770) is recorded to and served.
    g.sh("mkdir -p %s && mount -t vfat -o %s /dev/vdb %s" % (LOG_PLACE, VFAT_OPTIONS, LOG_PLACE))
    g.plug()
    wait_in_guest(g, "[ $(stat -c %%s %s 2>/dev/null || echo 0) -ge %d ]" % (log, 5 * RECORD), 30)
    g.sh("systemctl stop " + UNIT)
    g.unplug()
    records = len(read_file(g, log)) // RECORD
    g.sh("systemctl start " + WEB_UNIT)
    up, latest, out = web_serves(g)
    ok = up and latest.get("record") == records
    rc_append, said_append = as_web_user(g, "printf xx >>%s/abs_4.dat" % WEB_LOG)
    report.check("dtcweb@ serves the README's vfat stick (%d records), read-only" % records,
                 ok and rc_append != 0 and len(read_file(g, log)) == records * RECORD,
                 out + said_append + g.sh("journalctl -b --no-pager -u %s | tail" % WEB_UNIT)[1])
    g.sh("systemctl stop %s; umount %s" % (WEB_UNIT, LOG_PLACE))

    # A stick it may not read (root's only): named, retried at most five times in a minute,
    # then the unit stays failed instead of starting every few seconds for ever.
    g.sh("mount -t vfat -o uid=0,gid=0,dmask=0077,fmask=0177,quiet /dev/vdb %s; systemctl "
         "reset-failed %s; systemctl start %s" % (LOG_PLACE, WEB_UNIT, WEB_UNIT))
    settled = wait_in_guest(g, "systemctl is-failed -q " + WEB_UNIT, 120)
    first = web_state(g)
    time.sleep(11)  # longer than RestartSec=
    state = web_state(g)
    said = g.sh("journalctl -b -q -u %s | grep -c 'cannot read the folder'" % WEB_UNIT)[1].strip()
    report.check("dtcweb@ on a folder it may not read: named, then settles failed (%s tries)" %
                 said, settled and state.get("ActiveState") == "failed" and
                 state.get("NRestarts") == first.get("NRestarts") and
                 int(state.get("NRestarts", "99")) <= 5 and 1 <= int(said or 0) <= 5,
                 "%s, named %s times" % (state, said))
    g.sh("umount %s; systemctl reset-failed %s" % (LOG_PLACE, WEB_UNIT))
    g.poweroff()


def mqtt(env, report, g):
    """dtcmqtt@ publishes the folder the recorder fills to a broker (mosquitto in the guest),
    cannot write that folder, and sends a run recorded while the broker was away once it is
    back (the van out of range and home again)."""
    rc, _ = g.sh("[ -e /lib/systemd/system/dtcmqtt@.service ]")
    report.check("the package has dtcmqtt@.service", rc == 0)
    if rc != 0:
        return
    g.sh("systemctl stop " + UNIT)
    records = len(read_file(g, STATE + "/abs_4.dat")) // RECORD
    # A subscriber's session that the broker keeps, so that it gets what comes while it is away.
    # The broker on loopback by its number: the guest's minimal system resolves no names.
    rc, out = g.sh("printf 'listener 1883 127.0.0.1\\nallow_anonymous true\\n' "
                   ">/etc/mosquitto/conf.d/loopback.conf && "
                   "systemctl restart mosquitto && mkdir -p /etc/dtcview && "
                   "printf 'DTCMQTT_BROKER=127.0.0.1:1883\\nDTCMQTT_ID=van1\\nDTCMQTT_OPTIONS=\\n' "
                   ">/etc/dtcview/mqtt-ttyUSB0.conf && "
                   "mosquitto_sub -h 127.0.0.1 -c -i guest -q 1 -t dtcview/van1/run -E && "
                   "systemctl start dtcmqtt@ttyUSB0")
    report.check("mosquitto and dtcmqtt@ttyUSB0 start", rc == 0, out)
    rc, out = g.sh("mosquitto_sub -h 127.0.0.1 -C 1 -W 30 -t dtcview/van1/state", timeout=40)
    try:
        state = json.loads(out)
    except ValueError:
        state = {}
    logs = lambda: g.sh("journalctl -b --no-pager -u dtcmqtt@ttyUSB0 | tail")[1]
    report.check("dtcmqtt@ publishes the recorder's latest record (%d) as the retained state" %
                 records, state.get("record") == records and state.get("recording") is False,
                 out + "\n" + logs())
    # A write into the recorder's folder as the service's user, inside the service's mounts.
    rc, out = g.sh("pid=$(systemctl show -p MainPID --value dtcmqtt@ttyUSB0); "
                   "nsenter -t $pid -m setpriv --reuid=$(stat -c %u /proc/$pid) "
                   "--regid=$(stat -c %g /proc/$pid) --clear-groups "
                   "sh -c 'echo x >>/run/dtcmqtt-recorder/abs_4.dat' 2>&1; echo status=$?")
    after = len(read_file(g, STATE + "/abs_4.dat"))
    report.check("dtcmqtt@ cannot write the recorder's folder (a write as its user fails)",
                 "Read-only file system" in out and "status=0" not in out and
                 after == records * RECORD, out)
    # Out of range for a whole run: the broker stopped while the van records and stops.
    g.sh("systemctl stop mosquitto && systemctl start " + UNIT)
    grew = wait_in_guest(g, "[ $(stat -c %%s %s/abs_4.dat) -ge %d ]" % (
        STATE, (records + 20) * RECORD), 30)
    g.sh("systemctl stop " + UNIT)
    g.sh("systemctl start mosquitto")
    # The summary of the run before dtcmqtt started came first (the session holds it); then that
    # of the run recorded while the broker was away.
    rc, out = g.sh("mosquitto_sub -h 127.0.0.1 -c -i guest -q 1 -t dtcview/van1/run -C 2 -W 60",
                   timeout=70)
    runs = []
    for line in out.splitlines():
        try:
            runs.append(json.loads(line))
        except ValueError:
            pass
    away = [r for r in runs if r.get("first_record", 0) > records]
    report.check("a run recorded while the broker was away arrives as its summary when it is back",
                 grew and len(away) == 1 and away[0].get("records", 0) >= 20,
                 out + "\n" + logs())
    rc, out = g.sh("systemd-analyze security dtcmqtt@ttyUSB0 | tail -n 1")
    m = re.search(r"exposure level for \S+: ([0-9.]+)", out)
    if m:
        report.figure("systemd-analyze security dtcmqtt@ (in the guest)", float(m.group(1)))


def mqtt_stick(env, report):
    """dtcmqtt@ on the README's vfat stick under real systemd: two runs recorded while the
    broker is away, a reboot (vfat makes up the log's inode number anew at every mount), then
    the broker back: both runs' summaries and events arrive, after the run told before."""
    stick = os.path.join(env.work, "mqtt-stick.img")
    fresh_disk(stick, "vfat", "STICK", "64M")
    g, _ = installed_guest(env, report, "mqtt", stick)
    log = LOG_PLACE + "/ttyUSB0/abs_4.dat"
    place = "/var/lib/private/dtcmqtt/ttyUSB0/place"
    topics = "-t dtcview/van1/run -t dtcview/van1/event"
    rc, out = g.sh("mkdir -p %s && echo '/dev/vdb %s vfat %s 0 0' >>/etc/fstab && mount %s && "
                   "printf 'listener 1883 127.0.0.1\\nallow_anonymous true\\n' "
                   ">/etc/mosquitto/conf.d/loopback.conf && systemctl restart mosquitto && "
                   "mkdir -p /etc/dtcview && "
                   "printf 'DTCMQTT_BROKER=127.0.0.1:1883\\nDTCMQTT_ID=van1\\nDTCMQTT_OPTIONS=\\n' "
                   ">/etc/dtcview/mqtt-ttyUSB0.conf && "
                   "mosquitto_sub -h 127.0.0.1 -c -i stick -q 1 %s -E && "
                   "systemctl enable --now dtcmqtt@ttyUSB0" % (
                       LOG_PLACE, LOG_PLACE, VFAT_OPTIONS, LOG_PLACE, topics))
    report.check("mqtt: the vfat stick, mosquitto and dtcmqtt@ttyUSB0 (enabled) start", rc == 0,
                 out)
    logs = lambda: g.sh("journalctl --no-pager -u dtcmqtt@ttyUSB0 | tail -20")[1]

    def record_a_run():
        size = len(read_file(g, log))
        g.plug()
        grew = wait_in_guest(g, "[ $(stat -c %%s %s 2>/dev/null || echo 0) -ge %d ]" % (
            log, size + 20 * RECORD), 30)
        g.sh("systemctl stop " + UNIT)
        g.unplug()
        return grew

    def told(wait):
        """The summaries and events the session got, in order, within `wait` seconds."""
        _, out = g.sh("mosquitto_sub -h 127.0.0.1 -c -i stick -q 1 %s -v -W %d" % (topics, wait),
                      timeout=wait + 10)
        runs, events = [], []
        for line in out.splitlines():
            topic, _, payload = line.partition(" ")
            try:
                (runs if topic.endswith("/run") else events).append(json.loads(payload))
            except ValueError:
                pass
        return runs, events

    first = record_a_run()
    acked = wait_in_guest(g, "[ \"$(awk '{print $NF}' %s 2>/dev/null)\" = 1 ]" % place, 60)
    runs, _ = told(5)
    report.check("mqtt: run 1 recorded on the stick, told, and its place kept",
                 first and acked and [r.get("run") for r in runs] == [1], str(runs) + logs())
    # Out of range for two runs, then a reboot: the broker comes back only after it.
    g.sh("systemctl disable --now mosquitto")
    away = record_a_run() and record_a_run()
    _, before = g.sh("stat -c %%i %s" % log)
    g.poweroff()
    g.start(Sim(env.build, g.dir, "sim-mqtt", ["--frame", FRAME.hex()]))
    g.wait_ready()
    _, after = g.sh("stat -c %%i %s" % log)
    up = wait_in_guest(g, "systemctl is-active -q dtcmqtt@ttyUSB0", 60)
    g.sh("systemctl enable --now mosquitto")
    runs, events = told(40)
    numbers = [r.get("run") for r in runs]
    ids = [e.get("id") for e in events]
    report.check("mqtt: two runs recorded with the broker away arrive after a reboot "
                 "(the log's inode %s, then %s): summaries %s" % (
                     before.strip(), after.strip(), numbers),
                 away and up and numbers == [2, 3] and
                 all(r.get("records", 0) >= 20 for r in runs) and len(ids) == len(set(ids)),
                 str(runs) + "\n" + logs())
    g.poweroff()


# --- the power cuts ------------------------------------------------------------------------

def fsck_verdict(disk, fs, workdir):
    """(clean apart from what a cut leaves, output) of a check of a copy of the disk."""
    copy = os.path.join(workdir, "fsck.img")
    run(["cp", "--sparse=always", disk, copy])
    if fs == "ext4":
        p = subprocess.run(["e2fsck", "-fy", copy], capture_output=True, text=True)
        # ext4 keeps the file system's free counts out of its journal and leaves them to the
        # next check; wrong ones after a cut are no damage.
        benign = re.compile(r"^(e2fsck |Pass \d|DATRAK|.*recovering journal|Clearing orphaned|"
                            r"Free (blocks|inodes) count wrong \(\d+, counted=\d+\)\.|Fix\? yes|"
                            r".*\*\*\*\*\* FILE SYSTEM WAS MODIFIED \*\*\*\*\*|$)")
        ok = p.returncode in (0, 1)
    else:
        p = subprocess.run(["fsck.fat", "-n", copy], capture_output=True, text=True)
        benign = re.compile(r"^(fsck\.fat |Dirty bit is set|\s*Automatically removing dirty bit|"
                            r"Leaving filesystem unchanged|.*files?, \d+/\d+ clusters|"
                            r"There are differences between boot sector and its backup|"
                            # vfat has no journal: a cut leaves clusters taken for writes whose
                            # sizes never reached the directory, and free counts behind. fsck
                            # gives them back; the checks above show no stored record is hit.
                            r"/ttyUSB0/abs_4\.(dat|tim)|\s*File size is \d+ bytes, cluster "
                            r"chain length is > \d+ bytes\.|\s*Truncating file to \d+ bytes\.|"
                            # The link state file is replaced whole through a temporary file: a
                            # cut can leave either without its clusters. Never shared ones.
                            r"/ttyUSB0/abs_4\.sta(\.\w+)?|\s*Contains a free cluster \(\d+\)\. "
                            r"Assuming EOF\.|\s*File size is \d+ bytes, cluster chain length is 0 "
                            r"bytes\.|"
                            r"Reclaimed \d+ unused clusters? \(\d+ bytes\)\.|"
                            r"Free cluster summary wrong \(\d+ vs\. really \d+\)|"
                            r"\s*Auto-correcting\.|"
                            r"1\) Copy original|2\) Copy backup|3\) No action|"
                            r"\s*Differences:|\s*offset|\s+\d+:|  Not automatically|$)")
        ok = p.returncode in (0, 1)
    out = p.stdout + p.stderr
    odd = [line for line in out.splitlines() if not benign.match(line)]
    os.remove(copy)
    return ok and not odd, out


def analyse_cut(cut, raw_log, raw_index, prev):
    """Compares the log found after a cut with the one before it: returns the log the repair
    leaves (what the next cut must start with)."""
    cut["prefix_kept"] = raw_log[:len(prev)] == prev
    new = raw_log[len(prev):] if cut["prefix_kept"] else raw_log
    whole = len(new) // RECORD
    records = [new[k * RECORD:(k + 1) * RECORD] for k in range(whole)]
    trailing = 0
    while trailing < len(records) and records[-1 - trailing][:3] != FRAME[:3]:
        trailing += 1
    cut["zero_records"] = sum(r == bytes(RECORD) for r in records[len(records) - trailing:])
    # The last reply torn by the cut: its header, then zeros; its index entry never written,
    # lost, or the cut run's own (the index is synced just before the log).
    if trailing < len(records) and new[whole * RECORD:] == bytes(len(new) % RECORD):
        last = records[-1 - trailing]
        number = (len(prev) if cut["prefix_kept"] else 0) // RECORD + whole - trailing
        entry = raw_index[(number - 1) * ENTRY:number * ENTRY]
        runs = [run for _, run, _ in index_entries(raw_index)]
        cut_runs = len(entry) == ENTRY and int.from_bytes(entry[8:12], "little") == max(runs)
        if last != cut["frame"] and last.endswith(b"\0") and (
                entry in (b"", bytes(ENTRY)) or cut_runs):
            trailing += 1
    cut["non_replies"] = trailing
    survivors = whole - trailing
    # Every new record is the reply of the boot that was cut: one of an earlier boot is a
    # record stored twice.
    cut["foreign_inside"] = sum(r != cut["frame"] for r in records[:survivors])
    cut["tail_bytes"] = len(new) % RECORD
    cut["log_bytes"] = len(raw_log)
    cut["survivors"] = survivors
    requests = frames(cut["trace"], "message4")
    cut["requests"] = len(requests)
    cut["never_sent"] = max(0, survivors - len(requests))
    # How long the run had polled when the power went.
    cut["polled"] = cut["moment"] - requests[0] if requests else 0.0
    # The loss, in records against the polls that happened: the polls of the run that was cut
    # are the requests the module heard after the last run's end (mode 9) in this boot, each
    # stamped when it came, and its records are those past the run's start. A record is the
    # reply to its poll in the index (polls are numbered in the run, whole or not); the polls
    # after the last record kept whose replies had time to come whole are the records lost. The
    # oldest of them, counted back from the cut, is what the sync interval must bound. Polls the
    # guest never made (held up by the load) are no loss: a time from the last record kept to
    # the cut would count them.
    ends = frames(cut["trace"], "mode9")
    run_requests = [t for t in requests if not ends or t > ends[-1]]
    kept = (len(prev) if cut["prefix_kept"] else 0) // RECORD + survivors
    kept_in_run = max(0, kept - cut["run_from"])
    poll = kept_in_run
    if kept_in_run and len(raw_index) >= kept * ENTRY:
        _, _, numbered = index_entries(raw_index[(kept - 1) * ENTRY:kept * ENTRY])[0]
        poll = numbered or kept_in_run
    lost = [t for t in run_requests[poll:] if t <= cut["moment"] - REPLY_SECONDS]
    cut["records_lost"] = len(lost)
    cut["oldest_lost"] = cut["moment"] - lost[0] if lost else 0.0
    return (prev if cut["prefix_kept"] else b"") + new[:survivors * RECORD]


def zeros_at_run_ends(places, run_ends):
    """True when the index places form blocks that each end where a cut run's records end."""
    blocks = []
    for n in places:
        if blocks and blocks[-1][1] == n:
            blocks[-1][1] = n + 1
        else:
            blocks.append([n, n + 1])
    return all(end in run_ends for _, end in blocks)


def index_entries(raw):
    """The index's entries as (time in µs, run, poll); all zero for an entry never written."""
    return [(int.from_bytes(raw[k:k + 8], "little"), int.from_bytes(raw[k + 8:k + 12], "little"),
             int.from_bytes(raw[k + 12:k + 16], "little"))
            for k in range(0, len(raw) - len(raw) % ENTRY, ENTRY)]


def runs_and_polls_go_up(entries):
    """'' when the runs never go down and each run's polls go up; else the first place not."""
    last = (0, 0)
    for n, (_, run, poll) in enumerate(entries):
        if (run, poll) == (0, 0):
            continue  # a record a cut left without its entry
        if run < last[0] or (run == last[0] and poll <= last[1]):
            return "entry %d: run %d poll %d after run %d poll %d" % (n + 1, run, poll, *last)
        last = (run, poll)
    return ""


def frames_in_boot_order(log):
    """'' when every record is a boot's reply and the boots never go back; else why not."""
    replies = {boot_frame(b): b for b in range(1, 256)}
    last = 0
    for k in range(0, len(log), RECORD):
        boot = replies.get(log[k:k + RECORD])
        if boot is None:
            return "record %d is no boot's reply" % (k // RECORD + 1)
        if boot < last:
            return "record %d is boot %d's, after boot %d's" % (k // RECORD + 1, boot, last)
        last = boot
    return "" if len(log) % RECORD == 0 else "a tail of %d bytes" % (len(log) % RECORD)


# Where a chain's cuts fall: at a random moment of the recording; the first one during a new
# log's first record; the second one during the start after a cut (its repair of the log).
CUT_KINDS = ("random", "first record", "start-up repair")


def chain(env, report, name, fs, throttle, cuts, seed, kind="random"):
    rng = random.Random(seed)
    g = Guest(env, name, log_disk=None, throttle=throttle)
    disk = os.path.join(g.dir, "log.img")
    fresh_disk(disk, fs, "DATRAKEXT" if fs == "ext4" else "DATRAKFAT")
    g.log_disk = disk
    log_path = LOG_PLACE + "/ttyUSB0/abs_4.dat"
    index_path = LOG_PLACE + "/ttyUSB0/abs_4.tim"
    sim = Sim(env.build, g.dir, "sim-1", ["--frame", boot_frame(1).hex()])
    g.start(sim)
    g.wait_ready()
    # The log disk's line in /etc/fstab, as the README gives it.
    fstab = "/dev/vdb %s %s %s,nofail 0 2" % (LOG_PLACE, fs, "defaults" if fs == "ext4" else
                                              VFAT_OPTIONS)
    rc, out = g.sh("echo '%s' >>/etc/fstab && systemctl daemon-reload && mkdir -p %s && "
                   "mount %s && dpkg -i /root/dtcview.deb >/dev/null && %s && sync && "
                   "findmnt -n -o FSTYPE %s" % (fstab, LOG_PLACE, LOG_PLACE, RULE_INSTALL, LOG_PLACE))
    if not report.check("%s: the package installed, the log disk mounted (%s)" % (name, fs),
                        rc == 0 and fs in out, out):
        g.poweroff()
        return
    verified = b""
    zeros_before = set()  # the places of all-zero index entries after the last repair
    run_ends = []  # the records kept up to the end of each run cut since then
    pending = None  # the cut whose log the next boot reads
    starts = "journalctl -b -q -u %s | grep -c 'Antworten kommen'" % UNIT
    for k in range(cuts + 1):
        if pending:
            if not wait_in_guest(g, "findmnt -n %s >/dev/null" % LOG_PLACE, 60):
                report.check("%s boot %d: the log disk is mounted" % (name, g.boots), False)
                break
            raw = read_file(g, log_path)
            verified = analyse_cut(pending, raw, read_file(g, index_path), verified)
            report.cuts.append(pending)
            run_ends.append(len(verified) // RECORD)
        run_from = len(verified) // RECORD  # the records before this boot's run
        cut_kind = "random"
        if k < cuts and kind == "first record" and k == 0:
            cut_kind = kind
        if k < cuts and kind == "start-up repair" and k == 1:
            cut_kind = kind
        g.plug()
        if cut_kind == "start-up repair":
            # As soon as the unit runs: the start's repair of what the last cut left.
            wait_in_guest(g, "systemctl is-active -q %s" % UNIT, 40, pause=0.01)
            pending["repair_interrupted"] = True
        elif cut_kind == "first record":
            # The first poll heard: its reply, the new log's first record, is on its way.
            deadline = time.monotonic() + 40
            while not frames(g.sim.trace(), "message4") and time.monotonic() < deadline:
                time.sleep(0.005)
        else:
            if not wait_in_guest(g, "journalctl -b -q -u %s | grep -q 'Antworten kommen'" % UNIT,
                                 40):
                report.check("%s boot %d: the recording starts" % (name, g.boots), False,
                             g.sh("journalctl -b --no-pager | tail -30")[1])
                break
        if pending and cut_kind == "random":
            texts = [t for _, _, t in journal(g)]
            said = [m for m in (re.search(r": (\d+) records? at the end cannot be replies", t)
                                for t in texts) if m]
            count = int(said[0].group(1)) if said else 0
            count += sum("the last record was torn by a power cut" in t for t in texts)
            pending["repair_said"] = count
            # The index follows the log's repair: stopped (mode 9, the end of a run), the two
            # hold one entry per record exactly; then the recording goes on.
            g.sh("systemctl stop " + UNIT)
            log, index = read_file(g, log_path), read_file(g, index_path)
            pending["sizes"] = [len(log), len(index)]
            run_from = len(log) // RECORD
            pending["index_lined_up"] = (len(index) % ENTRY == 0 and len(log) % RECORD == 0 and
                                         len(index) // ENTRY == len(log) // RECORD)
            # A record whose entry the cut lost gets an all-zero one: only the last records kept
            # of the run that was cut can be such, never one before them.
            zeros = {n for n, e in enumerate(index_entries(index)) if e == (0, 0, 0)}
            new_zeros = sorted(zeros - zeros_before)
            pending["zero_entries"] = len(new_zeros)
            pending["zeros_at_end"] = zeros_at_run_ends(new_zeros, run_ends)
            zeros_before = zeros
            run_ends = []
            _, before = g.sh(starts)
            g.sh("systemctl start " + UNIT)
            if not wait_in_guest(g, "[ $(%s) -gt %s ]" % (starts, before.strip() or 0), 40):
                report.check("%s boot %d: the recording starts again" % (name, g.boots), False,
                             g.sh("journalctl -b --no-pager | tail -30")[1])
                break
        if k == cuts:
            break
        if cut_kind == "first record":
            time.sleep(rng.uniform(0.0, 0.1))
        elif cut_kind == "random":
            time.sleep(rng.uniform(0.5, 4.0))
        trace_sim = g.sim
        moment = g.cut()
        pending = {"chain": name, "fs": fs, "throttle": throttle, "moment": moment,
                   "run_from": run_from, "trace": trace_sim.trace(),
                   "frame": boot_frame(g.boots), "kind": cut_kind}
        pending["fsck_clean"], pending["fsck"] = fsck_verdict(disk, fs, g.dir)
        g.start(Sim(env.build, g.dir, "sim-%d" % (g.boots + 1),
                    ["--frame", boot_frame(g.boots + 1).hex()]))
        g.wait_ready()
    # The last run ends cleanly: log and index line up exactly, every record a boot's reply in
    # the order of the boots, the runs and their polls going up.
    g.sh("systemctl stop " + UNIT)
    log = read_file(g, log_path)
    index = read_file(g, index_path)
    order = frames_in_boot_order(log)
    report.check("%s: after %d cuts a clean stop leaves %d whole replies and as many index entries"
                 % (name, cuts, len(log) // RECORD),
                 len(log) >= RECORD and not order and log[:len(verified)] == verified and
                 len(index) // ENTRY == len(log) // RECORD and len(index) % ENTRY == 0,
                 "log %d bytes, index %d bytes; %s" % (len(log), len(index), order))
    entries = index_entries(index)
    up = runs_and_polls_go_up(entries)
    runs = sorted(set(run for _, run, _ in entries if run))
    report.check("%s: the index's runs go up, one for each start (%d), and each run's polls"
                 % (name, len(runs)),
                 not up and len(runs) >= cuts + 1, up or "runs %s" % runs)
    g.poweroff()


def judge_cuts(report, target):
    for fs in ("ext4", "vfat"):
        for throttle in (False, True):
            cuts = [c for c in report.cuts if c["fs"] == fs and c["throttle"] == throttle]
            if not cuts:
                continue
            what = fs + (", 20 IOPS" if throttle else "")
            lost = [c["records_lost"] for c in cuts]
            zeros = sum(c["non_replies"] > 0 for c in cuts)
            say("pi: cuts on %s: %d (%s), records lost per cut: mean %.1f, most %d, the oldest "
                "polled %.2f s before its cut; cuts that left records which cannot be replies: "
                "%d (zero records: %d)" % (
                    what, len(cuts), ", ".join("%d %s" % (sum(c["kind"] == k for c in cuts), k)
                                               for k in CUT_KINDS),
                    statistics.mean(lost), max(lost), max(c["oldest_lost"] for c in cuts),
                    zeros, sum(c["zero_records"] for c in cuts)))
            bad = [c for c in cuts if not c["prefix_kept"]]
            report.check("%s: every record stored before a cut unchanged" % what, not bad,
                         "%d cuts changed earlier records" % len(bad))
            bad = [c for c in cuts if c["foreign_inside"] or c["never_sent"]]
            report.check("%s: no record the module never sent" % what, not bad,
                         "; ".join("%s: %d foreign, %d beyond the trace" % (
                             c["chain"], c["foreign_inside"], c["never_sent"]) for c in bad))
            # A cut during the next start's repair leaves that repair to the start after it.
            repaired = [c for c in cuts if not c.get("repair_interrupted")]
            bad = [c for c in repaired if c.get("repair_said", 0) != c["non_replies"] or
                   not c.get("index_lined_up", False) or not c.get("zeros_at_end", False)]
            report.check("%s: the start after a cut cuts the non-replies, and leaves exactly one "
                         "index entry per record (all zero for %d last records whose entries the "
                         "cuts lost)" % (what, sum(c.get("zero_entries", 0) for c in repaired)),
                         not bad, "; ".join(
                             "%s: %d non-replies, repair said %s, log and index %s bytes, %s "
                             "zero entries, at the end %s" % (
                                 c["chain"], c["non_replies"], c.get("repair_said"),
                                 c.get("sizes"), c.get("zero_entries"), c.get("zeros_at_end"))
                             for c in bad))
            # Part of a record only where the file system's writeback ended the file: at a page
            # (ext4 sets the size on disk to the last page written back); the repair cuts it.
            bad = [c for c in cuts if c["tail_bytes"] and c["log_bytes"] % PAGE]
            report.check("%s: a cut leaves whole records only, or a part at a page's end (%d)" % (
                what, sum(bool(c["tail_bytes"]) for c in cuts)), not bad,
                ", ".join("%s: %d bytes of a record, the log %d bytes" % (
                    c["chain"], c["tail_bytes"], c["log_bytes"]) for c in bad))
            # A run that had polled for longer than the sync interval keeps records.
            long_runs = [c for c in cuts if c["kind"] == "random" and c["polled"] > target]
            bad = [c for c in long_runs if c["survivors"] == 0]
            report.check("%s: no whole run lost (%d runs cut after %.2f s of polls)" % (
                what, len(long_runs), target), not bad,
                ", ".join("%s: %.2f s polled" % (c["chain"], c["polled"]) for c in bad))
            bad = [c for c in cuts if not c["fsck_clean"]]
            report.check("%s: fsck finds nothing beyond what a cut leaves" % what, not bad,
                         "\n".join(c["fsck"] for c in bad[:2]))
            bound = target + (0.5 if throttle else 0)
            # Only the records of the polls made in the last sync interval (and a sync) before
            # the cut may be lost, however few or many polls the load let the guest make.
            bad = [c for c in cuts if c["oldest_lost"] > bound]
            report.check("%s: each cut loses only records of the polls of its last %.2f s (%d "
                         "records lost in %d cuts)" % (what, bound, sum(lost), len(cuts)), not bad,
                         ", ".join("%s: %d records lost, the oldest polled %.2f s before the cut"
                                   % (c["chain"], c["records_lost"], c["oldest_lost"])
                                   for c in bad))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "../../build/dev"))
    parser.add_argument("--deb", required=True)
    parser.add_argument("--cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "dtcview", "pi"))
    parser.add_argument("--work", help="the guests' disks and logs (default BUILD/pi)")
    parser.add_argument("--cuts", type=int, default=3, help="power cuts per chain")
    parser.add_argument("--chains", type=int, default=0, help="chains of cuts (0: by the cores)")
    parser.add_argument("--only-cuts", action="store_true", help="no van guest, only the cuts")
    parser.add_argument("--only-web", action="store_true", help="only the guest of dtcweb@")
    parser.add_argument("--only-mqtt", action="store_true",
                        help="only the guest of dtcmqtt@ on a vfat stick")
    parser.add_argument("--kinds", default="ext4-slow,vfat,ext4,vfat-slow",
                        help="the chains' log disks, in turn (-slow: 20 I/O operations a second)")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    started = time.monotonic()
    try:
        env = prepare(args)
    except Skip as why:
        if os.environ.get("CI") == "true":
            say("pi: FAIL the Pi guests were not checked: %s (under CI=true a check that cannot "
                "run fails)" % why)
            return 1
        say("pi guest skipped: the Pi guests were not checked: %s (scripts/setup.sh installs "
            "what they need)" % why)
        return 77
    except (BuildFailed, subprocess.CalledProcessError) as why:
        say("pi: FAIL the guests could not be built: %s" % why)
        return 1
    say("pi: disks ready in %.1f s" % env.prepare_seconds)
    report = Report()
    # A run stopped from outside (a CI timeout, Ctrl-C) takes its guests with it.
    for signo in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signo, lambda number, _: sys.exit(128 + number))
    try:
        return run_guests(env, args, report, started)
    finally:
        stop_every_guest()


def run_guests(env, args, report, started):
    # Two software cores for each guest, and three of them for the van, its restarts and this.
    chains = args.chains or max(1, min(6, ((os.cpu_count() or 2) - 3) // 2))
    kinds = [(k.split("-")[0], k.endswith("-slow")) for k in args.kinds.split(",")]
    seed = random.randrange(1 << 30)
    say("pi: %d chains of %d cuts, seed %d" % (chains, args.cuts, seed))
    with concurrent.futures.ThreadPoolExecutor(max_workers=chains + 2) as pool:
        jobs = []
        if args.only_web:
            jobs.append(pool.submit(web_unit, env, report))
            chains = 0
        elif args.only_mqtt:
            jobs.append(pool.submit(mqtt_stick, env, report))
            chains = 0
        elif not args.only_cuts:
            jobs.append(pool.submit(van, env, report))
            jobs.append(pool.submit(settle, env, report))
            jobs.append(pool.submit(web_unit, env, report))
            jobs.append(pool.submit(mqtt_stick, env, report))
        for n in range(chains):
            fs, throttle = kinds[n % len(kinds)]
            # Each kind of disk in turn, and where the cuts fall in turn beside it.
            jobs.append(pool.submit(chain, env, report, "cut%d-%s%s" % (
                n + 1, fs, "-slow" if throttle else ""), fs, throttle, args.cuts, seed + n,
                CUT_KINDS[(n // 2) % len(CUT_KINDS)] if args.cuts >= 2 else "random"))
        for job in jobs:
            try:
                job.result()
            except Exception as e:  # a guest that went wrong is a failure, not a stack trace
                report.check("a guest ran to its end", False, "%s: %s\n%s" % (
                    type(e).__name__, e, "".join(traceback.format_tb(e.__traceback__)[-3:])))
    # The sync interval and a poll, and the time a sync may take (half a second more on the slow
    # disk): a generous bound that still catches a second's sync missed.
    judge_cuts(report, 1.0 + 0.0695 + 0.5)
    if args.verbose:
        for c in report.cuts:
            say("pi: cut %s: %s" % (c["chain"], ", ".join(
                "%s=%s" % (k, round(v, 3) if isinstance(v, float) else v) for k, v in c.items()
                if k not in ("trace", "fsck", "chain"))))
    for name, values in report.figures.items():
        say("pi: %s: %s" % (name, ", ".join("%.2f" % v for v in values)))
    say("pi: %.0f s in all" % (time.monotonic() - started))
    say("%d passed, %d failed" % (report.passed, report.failed))
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
