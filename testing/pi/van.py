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
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RECORD = 38
ENTRY = 16
CABLE_SERIAL = "DTCVAN0001"
STATE = "/var/lib/datrak/ttyUSB0"
UNIT = "datrak@ttyUSB0.service"
# Packages of the guest beside the package's own dependencies.
BASE_PACKAGES = ["systemd", "systemd-sysv", "udev", "kmod", "e2fsprogs", "dosfstools", "curl"]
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


def say(line):
    print(line, flush=True)


class Skip(Exception):
    """A tool or file the guests cannot do without; the step is skipped with one line."""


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
            raise Skip("the package linux-image-amd64 is not known to apt")
        package = known[-1]
    root = os.path.join(cache, package)
    with lock_file(os.path.join(cache, ".kernel.lock")):
        if not os.path.exists(os.path.join(root, "ready")):
            shutil.rmtree(root, ignore_errors=True)
            os.makedirs(root)
            if subprocess.run(["apt-get", "download", "-q", package], cwd=root,
                              capture_output=True, timeout=180).returncode != 0:
                raise Skip("cannot download " + package)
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
            raise Skip("the kernel has no module " + n)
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
                    raise Skip("mmdebstrap failed: " + " ".join(tail))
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
                if len(parts) >= 2:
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
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                     stdout=open(os.path.join(self.dir, "qemu.out"), "a"),
                                     stderr=subprocess.STDOUT)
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
            raise Skip(tool + " is not installed")
    if not os.path.exists("/bin/busybox") or subprocess.run(
            ["ldd", "/bin/busybox"], capture_output=True).returncode == 0:
        raise Skip("no static busybox at /bin/busybox (package busybox-static)")
    if os.geteuid() != 0:
        raise Skip("building the guest's disks needs root (device nodes, owners)")
    env = Env()
    env.build = os.path.abspath(args.build)
    env.deb = os.path.abspath(args.deb)
    if not os.path.exists(env.deb):
        raise Skip("no package at " + env.deb)
    env.work = os.path.join(env.build, "pi")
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "../../build/dev"))
    parser.add_argument("--deb", required=True)
    parser.add_argument("--cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")), "dtcview", "pi"))
    parser.add_argument("--cuts", type=int, default=0)
    parser.add_argument("--boot-only", action="store_true")
    args = parser.parse_args()
    try:
        env = prepare(args)
    except Skip as why:
        say("pi guest skipped: %s" % why)
        return 0
    say("pi: disks ready in %.1f s" % env.prepare_seconds)
    if args.boot_only:
        g = Guest(env, "boot")
        g.start()
        say("pi: agent ready after %.1f s" % g.wait_ready())
        print(g.sh("systemd-analyze; systemd-analyze blame | head -15; systemctl --failed --no-legend")[1])
        g.poweroff()
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
