"""What a batch script sees of bitrove-xtce: the exit status, one line on standard error, the files left
behind. Each case runs the command in its own interpreter."""

import os
import random
import re

import pytest

from conftest import DEMOSAT_PASS, DEMOSAT_XML, ccsds, cli, with_prefix

PASS = DEMOSAT_PASS.read_bytes()
OTHER_MISSION = b"".join(ccsds(apid, bytes(20), sequence=i) for i, apid in enumerate([40, 41, 40, 40] * 5))

# stream bytes, extra arguments, exit status, tables written, the last line on standard error (a regular
# expression; "" for none)
RUNS = {
    "every packet decoded": (PASS, [], 0, ["EVENT", "HK", "SCIENCE"], ""),
    "some unmatched": (PASS + ccsds(77, bytes(9)) + ccsds(77, bytes(3)), [], 7, ["EVENT", "HK", "SCIENCE"],
                       r"error: 2 of 33 packets reported; 2 unmatched; APIDs no container matched: 77 \(2 packets\)$"),
    "some unmatched, allowed": (PASS + ccsds(77, bytes(9)), ["--allow-problems"], 0, ["EVENT", "HK", "SCIENCE"],
                                r"warning: 1 of 32 packets reported; 1 unmatched; APIDs no container matched: 77 "),
    "cut short": (PASS[:-5], [], 7, ["EVENT", "HK", "SCIENCE"], r"error: 1 of 31 packets reported; 1 truncated$"),
    "a prefix not given": (with_prefix(PASS, b"\xa5\x5a\x00\x07"), [], 8, [],
                           r"error: no packet decoded of \d+ read; .*the stream reads as packets each after a "
                           r"4-byte prefix: try --prefix-bytes 4$"),
    "the prefix given": (with_prefix(PASS, b"\xa5\x5a\x00\x07"), ["--prefix-bytes", "4"], 0,
                         ["EVENT", "HK", "SCIENCE"], ""),
    "another mission": (OTHER_MISSION, [], 8, [],
                        r"error: no packet decoded of 20 read; 20 unmatched; APIDs no container matched: "
                        r"40 \(15 packets\), 41 \(5 packets\); no container matches any APID seen: is this a "
                        r"recording of another mission\?$"),
    "another mission, allowed": (OTHER_MISSION, ["--allow-problems"], 8, [], r"error: no packet decoded of 20"),
    "empty stream": (b"", [], 8, [], r"error: no packet in the stream$"),
    "cut inside the first header": (PASS[:3], [], 8, [], r"error: no packet decoded of 1 read; 1 truncated$"),
    "only zero bytes": (bytes(7000), [], 8, [], r"error: no packet decoded of 1000 read; 1000 unmatched; APIDs no "
                                                r"container matched: 0 \(1000 packets\)"),
    "random bytes": (random.Random(5).randbytes(20000), [], 8, [],
                     r"error: no packet decoded of \d+ read; (?!.*prefix)"),      # no prefix guessed from noise
    "kept container absent": (b"".join(ccsds(512, bytes(42), sequence=i) for i in range(3)),
                              ["--container", "HK"], 8, [], r"error: no packet of the containers kept decoded of 3"),
    "abstract container kept": (PASS, ["--container", "CCSDSPacket"], 2, None,
                                r"error: container CCSDSPacket is abstract: its packets are decoded as the "
                                r"containers that extend it \(HK, SCIENCE, EVENT\)$"),
}


@pytest.mark.parametrize("case", RUNS, ids=list(RUNS))
def test_exit_status_says_whether_every_packet_was_decoded(tmp_path, case):
    data, extra, status, tables, last = RUNS[case]
    stream = tmp_path / "stream.bin"
    stream.write_bytes(data)
    out = tmp_path / "out"
    done = cli("decode", DEMOSAT_XML, stream, "--output", out, *extra)
    assert done.returncode == status, done.stderr
    if tables is None:
        assert not out.exists()
    else:
        assert sorted(os.listdir(out)) == [f"{name}.csv" for name in tables]
        assert done.stdout.splitlines()[-1].startswith("total: ")
    lines = done.stderr.splitlines()
    if last:
        assert re.search(r"^bitrove-xtce: " + last, lines[-1]), lines
    else:
        assert not lines
    assert "Traceback" not in done.stderr and "internal error" not in done.stderr


BROKEN_REFERENCE = DEMOSAT_XML.read_text().replace('containerRef="SecondaryHeader"', 'containerRef="SecondaryHeadr"', 1)

# arguments ({xml}, {pass}, {tmp}, {broken}), exit status, the one line on standard error (a regular expression)
MESSAGES = {
    "huge prefix": (["decode", "{xml}", "{pass}", "--output", "{tmp}/o", "--prefix-bytes", "9" * 23], 2,
                    r"argument --prefix-bytes: 9{23} is more than the 65536 bytes a prefix may be "),
    "parameter typo": (["plot", "{xml}", "{pass}", "BUS_VOLTGE", "--output", "{tmp}/p.png"], 2,
                       r"unknown parameter BUS_VOLTGE \(did you mean BUS_VOLTAGE\?\)$"),
    "time parameter typo": (["plot", "{xml}", "{pass}", "MODE", "--time", "shcoarse", "--output", "{tmp}/p.png"], 2,
                            r"unknown parameter shcoarse \(did you mean SHCOARSE\?\)$"),
    "container typo": (["decode", "{xml}", "{pass}", "--output", "{tmp}/o", "--container", "SCIENSE"], 2,
                       r"unknown container SCIENSE \(did you mean SCIENCE\?\) \(the definition has "),
    "broken reference, decode": (["decode", "{broken}", "{pass}", "--output", "{tmp}/o"], 3,
                                 r"bad definition .*broken.xml: no container named 'SecondaryHeadr'$"),
    "broken reference, info": (["info", "{broken}"], 3,
                               r"bad definition .*broken.xml: 1 container cannot be decoded \(HK\)$"),
    "output not a folder": (["decode", "{xml}", "{pass}", "--output", "{tmp}/bad.gz"], 4,
                            r"cannot write tables to .*bad.gz: not a folder$"),
    "two standard inputs": (["decode", "{xml}", "-", "-", "--output", "{tmp}/o"], 2,
                            r"standard input \(-\) can be read only once$"),
    "picture format unknown": (["plot", "{xml}", "{pass}", "MODE", "--output", "{tmp}/p.jpg"], 2,
                               r"cannot plot: the suffix of .*p.jpg picks the picture's format: .png, .svg or .pdf$"),
    "damaged gzip": (["decode", "{xml}", "{tmp}/bad.gz", "--output", "{tmp}/o"], 4,
                     r"cannot read .*bad.gz: damaged gzip data "),
}


@pytest.mark.parametrize("case", MESSAGES, ids=list(MESSAGES))
def test_every_failure_is_one_line_with_its_status(tmp_path, case):
    args, status, text = MESSAGES[case]
    (tmp_path / "broken.xml").write_text(BROKEN_REFERENCE)
    (tmp_path / "bad.gz").write_bytes(b"\x1f\x8b\x08\x00" + bytes(30))
    fill = {"tmp": tmp_path, "xml": DEMOSAT_XML, "pass": DEMOSAT_PASS, "broken": tmp_path / "broken.xml"}
    done = cli(*[a.format(**fill) for a in args])
    assert done.returncode == status
    assert done.stderr.count("\n") == 1 and re.match(r"bitrove-xtce: error: " + text, done.stderr), done.stderr
    assert not (tmp_path / "o").exists() and not (tmp_path / "p.png").exists()


# HK places a parameter computed on the ground (its type has no data encoding): the definition loads, HK cannot
# be decoded.
UNSUPPORTED = (DEMOSAT_XML.read_text()
               .replace('<xtce:ParameterTypeSet>', '<xtce:ParameterTypeSet><xtce:IntegerParameterType name="GROUND"/>', 1)
               .replace('<xtce:Parameter name="VERSION"', '<xtce:Parameter name="DERIVED" parameterTypeRef="GROUND"/>'
                        '<xtce:Parameter name="VERSION"', 1)
               .replace('<xtce:ParameterRefEntry parameterRef="BUS_VOLTAGE"/>',
                        '<xtce:ParameterRefEntry parameterRef="DERIVED"/><xtce:ParameterRefEntry '
                        'parameterRef="BUS_VOLTAGE"/>', 1))


def test_info_marks_a_container_it_cannot_decode_and_fails(tmp_path):
    unsupported = tmp_path / "unsupported.xml"
    unsupported.write_text(UNSUPPORTED)
    done = cli("info", unsupported)
    assert done.returncode == 3
    lines = done.stdout.splitlines()
    marked = [line for line in lines if line.startswith("HK: extends CCSDSPacket where PKT_APID == 100; CANNOT BE "
                                                        "DECODED: ")]
    assert len(marked) == 1 and "parameter 'DERIVED' has an unsupported type" in marked[0], lines
    assert not any(line.startswith("HK:") and "bytes" in line for line in lines)   # no size made up
    assert "EVENT: extends CCSDSPacket where PKT_APID == 300; variable size" in lines   # the others still listed
    assert done.stderr == f"bitrove-xtce: error: bad definition {unsupported}: 1 container cannot be decoded (HK)\n"


# what the definition argument is, exit status, the message after "bitrove-xtce: error: " ({path})
DEFINITIONS = {
    "a device": ("/dev/zero", [], "cannot read definition {path}: not a regular file"),
    "a named pipe with no writer": ("{tmp}/fifo.xml", [], "cannot read definition {path}: not a regular file"),
    "a folder": ("{tmp}", [], "cannot read {tmp}: "),
    "over the bound given": (str(DEMOSAT_XML), ["--max-definition-bytes", "1000"],
                             "definition {path} is {size} bytes, over the bound of 1000 (--max-definition-bytes)"),
    "over the bound in the environment": (str(DEMOSAT_XML), ["env:1000"],
                                          "definition {path} is {size} bytes, over the bound of 1000 "),
    "bound not a number": (str(DEMOSAT_XML), ["--max-definition-bytes", "lots"],
                           "the definition size bound must be a positive number of bytes, not 'lots'"),
}


@pytest.mark.parametrize("case", DEFINITIONS, ids=list(DEFINITIONS))
def test_definition_is_read_only_from_a_regular_file_within_a_bound(tmp_path, case):
    path, extra, text = DEFINITIONS[case]
    path = path.format(tmp=tmp_path)
    if path.endswith("fifo.xml"):
        os.mkfifo(path)            # opening it would wait for a writer forever
    env = {**os.environ}
    if extra and extra[0].startswith("env:"):
        env["BITROVE_XTCE_MAX_DEFINITION_BYTES"], extra = extra[0][4:], []
    done = cli("info", path, *extra, env=env)
    assert done.returncode == (2 if "number" in case else 4)
    size = os.path.getsize(path) if os.path.isfile(path) else 0
    assert done.stderr.startswith("bitrove-xtce: error: " + text.format(path=path, tmp=tmp_path, size=size))
    assert done.stderr.count("\n") == 1 and not done.stdout


def test_a_definition_within_a_raised_bound_loads():
    done = cli("info", DEMOSAT_XML, "--max-definition-bytes", os.path.getsize(DEMOSAT_XML))
    assert done.returncode == 0 and done.stdout.startswith("5 containers")


HUGE = "9" * 30
# arguments (STREAM: the recorded pass, XML: the definition, TMP: a fresh folder), exit status, text of the one
# line on standard error ("" for none)
HOSTILE = {
    "a stream name that is not UTF-8": (["decode", "XML", b"TMP/bad\xffname.bin", "--output", "TMP/o"], 4,
                                        "no such file: "),
    "an output folder name that is not UTF-8": (["decode", "XML", "STREAM", "--output", b"TMP/o\xff"], 0, ""),
    "a container name that is not UTF-8": (["decode", "XML", "STREAM", "--output", "TMP/o", "--container",
                                            b"H\xffK"], 2, "unknown container H"),
    "a huge prefix to decode": (["decode", "XML", "STREAM", "--output", "TMP/o", "--prefix-bytes", HUGE], 2,
                                f"argument --prefix-bytes: {HUGE} is more than the 65536 bytes"),
    "a huge prefix to scan": (["scan", "STREAM", "--prefix-bytes", HUGE], 2, "argument --prefix-bytes: "),
    "a huge prefix to plot": (["plot", "XML", "STREAM", "MODE", "--output", "TMP/p.png", "--prefix-bytes", HUGE],
                              2, "argument --prefix-bytes: "),
    "a huge definition bound": (["info", "XML", "--max-definition-bytes", HUGE], 0, ""),
    "a definition bound of zero": (["info", "XML", "--max-definition-bytes", "0"], 2,
                                   "the definition size bound must be a positive number of bytes, not '0'"),
    "a folder as the stream to scan": (["scan", "TMP"], 4, "cannot read TMP: not a file"),
}


@pytest.mark.parametrize("case", HOSTILE, ids=list(HOSTILE))
def test_hostile_arguments_get_their_status_and_one_line(tmp_path, case):
    args, status, text = HOSTILE[case]
    places = {"STREAM": str(DEMOSAT_PASS), "XML": str(DEMOSAT_XML)}
    args = [os.fsdecode(a.replace(b"TMP", os.fsencode(tmp_path))) if isinstance(a, bytes) else
            places.get(a, a.replace("TMP", str(tmp_path))) for a in args]
    done = cli(*args)
    assert done.returncode == status, done.stderr
    if text:
        assert done.stderr.startswith("bitrove-xtce: error: " + text.replace("TMP", str(tmp_path)))
        assert done.stderr.count("\n") == 1, done.stderr
    else:
        assert not done.stderr
