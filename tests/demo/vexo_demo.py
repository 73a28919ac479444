"""Renders the demo through the built LV2 bundle with lilv's lv2apply (a real
LV2 host), draws what the filter does and checks the results by their
numbers. Run by scripts/demo.sh with Debian's Python, which has numpy and
matplotlib from python3-matplotlib.

Writes to OUT: the dry inputs and every render as 32-bit float WAV files at
the plug-in's own level (nothing is normalised), a spectrogram per file and
all of them in sweeps.png, and the white-noise response of all 16 Cutoff
steps (response.png, response.csv, peaks.csv). Without --quick also each
factory preset of the bundle (its presets.ttl) on the first 4 s of the source
signal, with a spectrogram each, in OUT/presets/. Exits 1 when a check fails.

  vexo_demo.py --bundle DIR --out DIR --expected PEAKS [--quick]

PEAKS is the output of "engine_units peaks": per Cutoff step the band-pass
peak of the engine's own impulse response, which the response measured
through the host must match.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

URI = "https://brume-audio.org/plugins/vexo"
RATE = 48000
# lv2apply offers no urid:map, so every instance says so once; the audio path
# does not need it (only state saving does).
EXPECTED_NOTE = "Missing feature <http://lv2plug.in/ns/ext/urid#map>"

# name, what it shows, cutoff, lfo_amt, lfo_speed
RENDERS = [
    ("static-7", "Cutoff 7, LFO off: the band-pass at one setting", 7, 0, 7),
    ("slow-sweep", "Cutoff 8, LFO Amount 8, LFO Speed 2: slow, half-depth sweep", 8, 8, 2),
    ("medium-sweep", "Cutoff 8, LFO Amount 15, LFO Speed 7: full-depth sweep", 8, 15, 7),
    ("fast-sweep", "Cutoff 8, LFO Amount 15, LFO Speed 12: fast full-depth sweep", 8, 15, 12),
    ("fastest-deep", "Cutoff 7, LFO Amount 15, LFO Speed 15: four cutoffs per LFO period", 7, 15, 15),
]


def read_wav(path):
    """Samples of a mono WAV file (16/24/32-bit PCM or 32-bit float) as float64."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, bits, samples = 12, None, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = int.from_bytes(body[0:2], "little")
            if fmt == 0xFFFE:  # extensible: the real format is the sub-format's first two bytes
                fmt = int.from_bytes(body[24:26], "little")
            if int.from_bytes(body[2:4], "little") != 1:
                raise ValueError(f"{path}: not mono")
            bits = int.from_bytes(body[14:16], "little")
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt == 3 and bits == 32:
        return np.frombuffer(samples, "<f4").astype(np.float64)
    if fmt == 1 and bits in (16, 24, 32):
        width = bits // 8
        raw = np.frombuffer(samples, np.uint8).reshape(-1, width)
        padded = np.zeros((raw.shape[0], 4), np.uint8)
        padded[:, 4 - width:] = raw
        return padded.view("<i4").ravel().astype(np.float64) / 2.0 ** 31
    raise ValueError(f"{path}: unsupported format {fmt}/{bits}")


def write_wav(path, x):
    """32-bit float WAV with the 18-byte format chunk and the fact chunk that
    non-PCM data call for (sox warns about files without them)."""
    body = np.asarray(x, "<f4").tobytes()
    fmt = (3).to_bytes(2, "little") + (1).to_bytes(2, "little") + RATE.to_bytes(4, "little") + \
        (RATE * 4).to_bytes(4, "little") + (4).to_bytes(2, "little") + (32).to_bytes(2, "little") + \
        (0).to_bytes(2, "little")
    chunks = b"fmt " + len(fmt).to_bytes(4, "little") + fmt + \
        b"fact" + (4).to_bytes(4, "little") + len(x).to_bytes(4, "little") + \
        b"data" + len(body).to_bytes(4, "little") + body
    with open(path, "wb") as f:
        f.write(b"RIFF" + (4 + len(chunks)).to_bytes(4, "little") + b"WAVE" + chunks)


def sox_make(path, seconds, *synth):
    """A repeatable (-R) mono 48 kHz signal from sox's synth, stored as float WAV."""
    tmp = path + ".sox.wav"
    subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "1", "-b", "32", "-e", "floating-point", tmp,
                    "synth", str(seconds), *synth], check=True)
    x = read_wav(tmp)
    os.remove(tmp)
    write_wav(path, x)
    return x


def lv2apply(lv2_path, src, dst, cutoff, amt, speed):
    raw = dst + ".raw.wav"
    r = subprocess.run(["lv2apply", "-i", src, "-o", raw, "-c", "cutoff", str(cutoff), "-c", "lfo_amt", str(amt),
                        "-c", "lfo_speed", str(speed), URI], env=dict(os.environ, LV2_PATH=lv2_path),
                       capture_output=True, text=True)
    for line in (r.stdout + r.stderr).splitlines():
        if line.strip() and line.strip() != EXPECTED_NOTE:
            print("  lv2apply: " + line)
    if r.returncode != 0:
        raise RuntimeError(f"lv2apply failed ({r.returncode}) for {dst}")
    y = read_wav(raw)
    os.remove(raw)
    write_wav(dst, y)
    return y


PSET = "http://lv2plug.in/ns/ext/presets#"
LV2 = "http://lv2plug.in/ns/lv2core#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
RDF_TYPE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type"
NT_TERM = r'(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@[\w-]+)?)'


def nt_value(term):
    """An N-Triples term as Python text: a URI without its brackets, a blank
    node as written, a literal's text with its escapes resolved."""
    if term.startswith("<"):
        return term[1:-1]
    if term.startswith('"'):
        text = term[1:term.rindex('"')]
        return re.sub(r"\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|.)",
                      lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) > 1 else
                      {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), text)
    return term


def bundle_presets(bundle):
    """The factory presets as the bundle describes them in presets.ttl, read
    with sordi: (URI, label, comment, {port symbol: value}) in the file's
    order."""
    path = os.path.join(bundle, "presets.ttl")
    nt = subprocess.run(["sordi", "-o", "ntriples", path, "file://" + os.path.abspath(path)], check=True,
                        capture_output=True, text=True).stdout
    triples = []
    for line in nt.splitlines():
        m = re.match(r"\s*" + NT_TERM + r"\s+" + NT_TERM + r"\s+" + NT_TERM + r"\s*\.\s*$", line)
        if m:
            triples.append(tuple(nt_value(t) for t in m.groups()))
    text = open(path).read()
    uris = [s for s, p, o in triples if p == RDF_TYPE and o == PSET + "Preset"]
    presets = []
    for uri in sorted(uris, key=lambda u: text.find("<" + u + ">")):
        about = {p: o for s, p, o in triples if s == uri and p != LV2 + "port"}
        ports = {}
        for node in (o for s, p, o in triples if s == uri and p == LV2 + "port"):
            port = {p: o for s, p, o in triples if s == node}
            ports[port[LV2 + "symbol"]] = float(port[PSET + "value"])
        presets.append((uri, about.get(RDFS + "label", ""), about.get(RDFS + "comment", ""), ports))
    return presets


def dbfs(v):
    return 20 * np.log10(v) if v > 0 else -np.inf


def cross_spectra(x, y, n=4096):
    """Averaged cross- and auto-spectra of x and y (Hann windows, half overlap)."""
    w = np.hanning(n)
    sxx, sxy = 0.0, 0.0
    for i in range(0, len(x) - n + 1, n // 2):
        a, b = np.fft.rfft(x[i:i + n] * w), np.fft.rfft(y[i:i + n] * w)
        sxx = sxx + (a * np.conj(a)).real
        sxy = sxy + np.conj(a) * b
    return np.fft.rfftfreq(n, 1 / RATE), np.abs(sxy) / sxx


def peak_of(f, h):
    """Frequency of the largest gain between 50 Hz and 10 kHz, refined by a
    parabola through the three bins around it (in dB)."""
    db = 20 * np.log10(np.maximum(h, 1e-12))
    band = np.where((f > 50) & (f < 10000))[0]
    i = band[np.argmax(db[band])]
    a, b, c = db[i - 1], db[i], db[i + 1]
    d = 0.5 * (a - c) / (a - 2 * b + c)
    return (i + d) * (f[1] - f[0]), b


def spectrogram(ax, x, title):
    n, hop = 4096, 1024
    w = np.hanning(n)
    frames = [np.abs(np.fft.rfft(x[i:i + n] * w)) for i in range(0, len(x) - n + 1, hop)]
    s = 20 * np.log10(np.maximum(np.array(frames).T / (n / 4), 1e-9))
    f = np.fft.rfftfreq(n, 1 / RATE)
    t = (np.arange(len(frames)) * hop + n / 2) / RATE
    keep = (f >= 40) & (f <= 16000)
    m = ax.pcolormesh(t, f[keep], s[keep], shading="auto", cmap="magma", vmin=-100, vmax=0)
    ax.set_yscale("log")
    ax.set_title(title, fontsize=10)
    ax.set_ylabel("frequency (Hz)")
    ax.set_xlabel("time (s)")
    return m


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bundle", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--expected", required=True)
    p.add_argument("--quick", action="store_true")
    a = p.parse_args()
    out = a.out
    os.makedirs(out, exist_ok=True)
    seconds, noise_seconds = (2, 1) if a.quick else (8, 3)

    # lilv reads every bundle in LV2_PATH: a folder holding only the LV2 bundle.
    lv2_dir = tempfile.mkdtemp(prefix="vexo-lv2-")
    os.symlink(os.path.abspath(a.bundle), os.path.join(lv2_dir, os.path.basename(a.bundle.rstrip("/"))))
    print(f"Rendering through {a.bundle} with lv2apply (LV2_PATH={lv2_dir}, {RATE} Hz).")
    print("  lv2apply offers no urid:map; the plug-in notes that once per instance (state saving needs it,")
    print("  audio does not), and that note is left out of this log.")

    files = []  # (file, what, samples, input samples)
    failures_early = []  # found while rendering
    src = os.path.join(out, "source.wav")
    x = sox_make(src, seconds, "sawtooth", "55", "sawtooth", "82.5", "sawtooth", "110", "pinknoise",
                 "remix", "-", "gain", "-n", "-6")
    files.append(("source.wav", "dry input: sawtooth chord 55/82.5/110 Hz over pink noise", x, None))
    signals = {"source.wav": x}
    for name, what, c, amt, speed in RENDERS:
        y = lv2apply(lv2_dir, src, os.path.join(out, name + ".wav"), c, amt, speed)
        files.append((name + ".wav", what, y, len(x)))
        signals[name + ".wav"] = y

    # Each factory preset, as the bundle describes it, on the first 4 s of
    # the source signal (not with --quick).
    presets = [] if a.quick else bundle_presets(a.bundle)
    preset_shown = []  # (file, title, samples)
    if presets:
        preset_dir = os.path.join(out, "presets")
        os.makedirs(preset_dir, exist_ok=True)
        excerpt = os.path.join(tempfile.mkdtemp(prefix="vexo-presets-"), "source-4s.wav")
        write_wav(excerpt, x[:4 * RATE])
        for uri, label, comment, ports in presets:
            slug = uri.rstrip("/").rsplit("/", 1)[-1]
            name = os.path.join("presets", slug + ".wav")
            if sorted(ports) != ["cutoff", "lfo_amt", "lfo_speed"]:
                failures_early.append(f"preset {uri}: ports {sorted(ports)}")
                continue
            c, amt, speed = (int(ports[k]) for k in ("cutoff", "lfo_amt", "lfo_speed"))
            what = f"preset {label} (Cutoff {c}, LFO Amount {amt}, LFO Speed {speed}): {comment}"
            y = lv2apply(lv2_dir, excerpt, os.path.join(out, name), c, amt, speed)
            files.append((name, what, y, min(len(x), 4 * RATE)))
            preset_shown.append((name, f"{label}: Cutoff {c}, LFO Amount {amt}, LFO Speed {speed}", y))

    noise_path = os.path.join(out, "white-noise.wav")
    noise = sox_make(noise_path, noise_seconds, "whitenoise", "gain", "-20")
    files.append(("white-noise.wav", "dry input of the response: white noise at -20 dB", noise, None))
    work = tempfile.mkdtemp(prefix="vexo-response-")
    curves, peaks = [], []
    for c in range(16):
        y = lv2apply(lv2_dir, noise_path, os.path.join(work, f"cutoff-{c}.wav"), c, 0, 7)
        files.append((f"(response, Cutoff {c})", "white noise through Cutoff %d, LFO off" % c, y, len(noise)))
        f, h = cross_spectra(noise, y)
        curves.append(h)
        peaks.append(peak_of(f, h))

    # Pictures: spectrograms on a log-frequency axis, one per file and all in a column.
    shown = ["source.wav"] + [r[0] + ".wav" for r in RENDERS]
    titles = {"source.wav": "dry input: sawtooth chord 55, 82.5, 110 Hz over pink noise"}
    titles.update({r[0] + ".wav": f"{r[0]}: {r[1]}" for r in RENDERS})
    fig, axes = plt.subplots(len(shown), 1, figsize=(12, 3 * len(shown)), constrained_layout=True)
    for ax, name in zip(axes, shown):
        m = spectrogram(ax, signals[name], titles[name])
    fig.colorbar(m, ax=axes, label="level (dBFS)", shrink=0.5)
    fig.suptitle("Vexo through lv2apply: the dry input, then each setting (not normalised)")
    fig.savefig(os.path.join(out, "sweeps.png"), dpi=80)
    plt.close(fig)
    for name in shown:
        fig, ax = plt.subplots(figsize=(12, 4), constrained_layout=True)
        fig.colorbar(spectrogram(ax, signals[name], "Vexo demo, " + titles[name]), ax=ax, label="level (dBFS)")
        fig.savefig(os.path.join(out, name.replace(".wav", ".png")), dpi=80)
        plt.close(fig)

    for name, title, y in preset_shown:
        fig, ax = plt.subplots(figsize=(12, 4), constrained_layout=True)
        fig.colorbar(spectrogram(ax, y, "Vexo factory preset " + title), ax=ax, label="level (dBFS)")
        fig.savefig(os.path.join(out, name.replace(".wav", ".png")), dpi=80)
        plt.close(fig)

    fig, ax = plt.subplots(figsize=(12, 6), constrained_layout=True)
    colours = plt.cm.viridis(np.linspace(0, 1, 16))
    for c, (h, (pf, pdb)) in enumerate(zip(curves, peaks)):
        ax.plot(f[1:], 20 * np.log10(np.maximum(h[1:], 1e-12)), color=colours[c], lw=1,
                label=f"Cutoff {c}: peak {pf:.0f} Hz")
        ax.plot([pf], [pdb], "o", color=colours[c], ms=4)
    ax.set_xscale("log")
    ax.set_xlim(40, 16000)
    ax.set_ylim(-60, 15)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("gain (dB)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7, ncol=2, loc="lower left")
    ax.set_title("Vexo response to white noise, one curve per Cutoff step (LFO off, fixed resonance): "
                 "the band-pass peak moves up with Cutoff")
    fig.savefig(os.path.join(out, "response.png"), dpi=80)
    plt.close(fig)
    with open(os.path.join(out, "response.csv"), "w") as fh:
        fh.write("frequency_hz," + ",".join(f"cutoff_{c}_db" for c in range(16)) + "\n")
        for i in range(1, len(f)):
            fh.write(f"{f[i]:.2f}," + ",".join(f"{20 * np.log10(max(h[i], 1e-12)):.3f}" for h in curves) + "\n")

    # Checks, from the numbers.
    failures = list(failures_early)
    if not a.quick and not presets:
        failures.append(f"{a.bundle}/presets.ttl describes no preset")
    for name, what, y, expected_len in files:
        if expected_len is not None and len(y) != expected_len:
            failures.append(f"{name}: {len(y)} samples, input has {expected_len}")
        if not np.all(np.isfinite(y)) or np.max(np.abs(y)) == 0:
            failures.append(f"{name}: silent or not finite")
    preset_pictures = [name.replace(".wav", ".png") for name, _, _ in preset_shown]
    for name in shown + ["white-noise.wav", "sweeps.png", "response.png", "response.csv"] + preset_pictures:
        path = os.path.join(out, name)
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            failures.append(f"{path} missing or empty")
    expected = {int(r[0]): float(r[3]) for r in (line.split() for line in open(a.expected)) if r}
    with open(os.path.join(out, "peaks.csv"), "w") as fh:
        fh.write("cutoff,measured_peak_hz,engine_peak_hz,peak_gain_db\n")
        for c, (pf, pdb) in enumerate(peaks):
            fh.write(f"{c},{pf:.1f},{expected[c]:.1f},{pdb:.2f}\n")
            # The bins are 11.7 Hz wide: within 5 % or one bin of the engine's own peak.
            if abs(pf - expected[c]) > max(0.05 * expected[c], 12.0):
                failures.append(f"Cutoff {c}: peak at {pf:.1f} Hz, the engine's response peaks at {expected[c]:.1f} Hz")
            if c > 0 and pf < peaks[c - 1][0] - 12.0:
                failures.append(f"Cutoff {c}: peak {pf:.1f} Hz is below Cutoff {c - 1}'s {peaks[c - 1][0]:.1f} Hz")
    if not peaks[15][0] > 4 * peaks[0][0]:
        failures.append(f"the peak moves only from {peaks[0][0]:.1f} Hz to {peaks[15][0]:.1f} Hz")

    print()
    print(f"{'file':<28} {'peak dBFS':>9} {'RMS dBFS':>9} {'seconds':>8}  what it shows")
    for name, what, y, _ in files:
        print(f"{name:<28} {dbfs(np.max(np.abs(y))):9.1f} {dbfs(np.sqrt(np.mean(y ** 2))):9.1f} "
              f"{len(y) / RATE:8.2f}  {what}")
    print()
    print("Band-pass peak per Cutoff step (white noise through the host; the engine's own impulse response):")
    print("  " + "  ".join(f"{c}:{pf:.0f}/{expected[c]:.0f}" for c, (pf, _) in enumerate(peaks)) + " Hz")
    for line in failures:
        print("CHECK FAILED: " + line)
    print(f"demo checks: {'all passed' if not failures else f'{len(failures)} failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    # Temporary folders (the LV2_PATH folder, the response renders) go with the run.
    with tempfile.TemporaryDirectory(prefix="vexo-demo-") as scratch:
        tempfile.tempdir = scratch
        sys.exit(main())
