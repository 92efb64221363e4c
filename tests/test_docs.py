"""The user's guide, the examples and the type stubs, checked as a user would meet them."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import FUNCTION_NAMES, ROOT, STUBS

README = ROOT / "README.md"


def readme_python_blocks():
    return re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), flags=re.S)


@pytest.mark.parametrize("block", readme_python_blocks(), ids=lambda b: b.splitlines()[2][:40])
def test_readme_example_runs(block):
    exec(compile(block, str(README), "exec"), {"__name__": "readme_example"})


def run_example(name, *args):
    return subprocess.run([sys.executable, str(ROOT / "examples" / name), *args], capture_output=True,
                          text=True, timeout=300, check=True).stdout


def test_telemetry_packet_example_packs_and_reads_back():
    out = run_example("telemetry_packet.py")
    assert out.startswith("packet: 01 AB C4 D2 00 0E")
    assert "'tag': 'SAFEHOLD'" in out


def test_packet_stream_example_reports_throughput():
    assert "decoded 500 packets" in run_example("packet_stream.py", "--count", "500")


def test_process_pool_example_decodes_across_processes():
    assert "decoded 400 packets" in run_example("process_pool.py", "--count", "400", "--workers", "2")


def test_readme_set_up_commands_are_the_ones_ci_runs():
    text = README.read_text(encoding="utf-8")
    commands = re.findall(r"```sh\n(.*?)\n```", text, flags=re.S)
    assert len(commands) == 2
    assert commands[1] in (ROOT / ".ci" / "run").read_text(encoding="utf-8")


mypy_api = pytest.importorskip("mypy.api")


def run_mypy(path, tmp_path):
    """mypy on one file; the installed stubs when bitrove is installed, else the source tree's."""
    env_args = ["--cache-dir", str(tmp_path / "cache"), "--no-error-summary",
                "--hide-error-context", "--show-error-codes"]
    local = tmp_path / "local"
    local.mkdir()
    shutil.copy(STUBS, local / "bitrove.pyi")
    old = os.environ.get("MYPYPATH")
    os.environ["MYPYPATH"] = str(local)
    try:
        return mypy_api.run([*env_args, str(path)])
    finally:
        if old is None:
            del os.environ["MYPYPATH"]
        else:
            os.environ["MYPYPATH"] = old


def test_stubs_type_every_function(tmp_path):
    out, err, status = run_mypy(ROOT / "tests" / "typing" / "uses_every_function.py", tmp_path)
    assert status == 0, out + err


def test_stubs_report_type_errors(tmp_path):
    out, _, status = run_mypy(ROOT / "tests" / "typing" / "type_error.py", tmp_path)
    assert status == 1
    reported = {int(m) for m in re.findall(r"type_error\.py:(\d+):", out)}
    assert reported == {4, 5, 6}, out


def test_stubs_name_the_same_functions_as_the_module():
    import bitrove

    stub = STUBS.read_text(encoding="utf-8")
    assert FUNCTION_NAMES and set(FUNCTION_NAMES) == {n for n in vars(bitrove) if not n.startswith("__")}
    for name in FUNCTION_NAMES:
        params = re.search(rf"^def {name}\((.*?)\)", stub, flags=re.M).group(1)
        names = [p.split(":")[0].strip() for p in params.split(",") if p.strip()]
        sig = getattr(bitrove, name).__text_signature__
        assert names == [p.split("=")[0].strip() for p in sig.strip("()").split(",") if p.strip()], name


def test_installed_package_ships_stubs_and_one_version():
    from importlib import metadata

    try:
        dist = metadata.distribution("bitrove")
    except metadata.PackageNotFoundError:
        pytest.skip("bitrove is not installed in this environment")
    assert "bitrove-stubs/__init__.pyi" in {str(f).replace(os.sep, "/") for f in dist.files}
    declared = re.search(r'^version = "(.+)"', (ROOT / "pyproject.toml").read_text(), flags=re.M)
    if declared:  # running from a source tree: the installed version is the declared one
        assert dist.version == declared.group(1)


def test_installed_stubs_are_found_by_mypy(tmp_path):
    from importlib import metadata

    try:
        files = {str(f).replace(os.sep, "/") for f in metadata.distribution("bitrove").files}
    except metadata.PackageNotFoundError:
        pytest.skip("bitrove is not installed in this environment")
    if "bitrove-stubs/__init__.pyi" not in files:
        pytest.skip("the installed bitrove comes without stubs")
    sample = tmp_path / "sample.py"
    sample.write_text('import bitrove\ntext: str = bitrove.encode_utf8("a")\n')
    env = {k: v for k, v in os.environ.items() if k != "MYPYPATH"}
    out = subprocess.run([sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), str(sample)],
                         capture_output=True, text=True, env=env, cwd=tmp_path).stdout
    assert 'expression has type "bytes", variable has type "str"' in out, out


def test_xtce_pass_example_prints_values_checkable_by_eye(tmp_path):
    out = run_example("xtce_pass.py")
    assert "HK #0 t=1000000: bus 28.00 V, mode SAFE, heater 1 ON, TEMP_1 21.0 degC" in out
    assert "EVENT #6 id 105 INFO: MODE STANDBY" in out
    assert "packets by container: {'HK': 20, 'EVENT': 3, 'SCIENCE': 8}" in out
    # The recorded pass is what its generator writes.
    run_example("demosat_packets.py", str(tmp_path / "pass.bin"))
    assert (tmp_path / "pass.bin").read_bytes() == (ROOT / "examples" / "demosat_pass.bin").read_bytes()
