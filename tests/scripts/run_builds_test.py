#!/usr/bin/env python3
"""What scripts/run and scripts/test build on a fresh build directory, counted without
building: a `cmake` on the PATH before the real one configures as the real one does, turns
each build into ninja's dry run (-n) and stops the script at its install, which finds
nothing built; a `ctest` there runs nothing.

scripts/run must build the firmware, the commander, zelclient and zelsim in at most a third
of a full build's steps; scripts/test --quick must build everything.

    run_builds_test.py SOURCE_DIR"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SHIM_CMAKE = r"""#!/usr/bin/env bash
# Records each call; a build becomes a dry run, an install stops the script.
printf '%s\n' "$*" >>"$SHIM_LOG"
case "${1:-}" in
  --build)
    args=("$@")
    dashdash=0
    for a in "${args[@]}"; do [ "$a" = "--" ] && dashdash=1; done
    [ "$dashdash" = 1 ] || args+=(--)
    exec "$REAL_CMAKE" "${args[@]}" -n >>"$SHIM_BUILD_OUT" 2>&1 ;;
  --install) exit 97 ;;
  *) exec "$REAL_CMAKE" "$@" ;;
esac
"""
SHIM_CTEST = "#!/bin/sh\nexit 0\n"
INSTALL_STOP = 97
# What scripts/run starts or installs, by the file each build step links.
RUN_OUTPUTS = ["bin/1_0", "bin/commander", "bin/zelclient", "bin/zelsim"]


def steps(build_out):
    """The number of steps of each ninja dry run in the text, in order."""
    return [int(total) for total in re.findall(r"^\[1/(\d+)\] ", build_out, re.M)]


def run_script(source, work, script, env):
    log = os.path.join(work, "calls.log")
    out = os.path.join(work, "build.out")
    for path in (log, out):
        open(path, "w").close()
    env = dict(env, SHIM_LOG=log, SHIM_BUILD_OUT=out)
    done = subprocess.run(script, cwd=source, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=600)
    with open(log) as f:
        calls = f.read()
    with open(out) as f:
        build_out = f.read()
    return done, calls, build_out


def main():
    source = os.path.abspath(sys.argv[1])
    real_cmake = shutil.which("cmake")
    if not real_cmake or not shutil.which("ninja"):
        print("no cmake or ninja on the PATH")
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="zel-run-builds-") as work:
        shims = os.path.join(work, "bin")
        os.mkdir(shims)
        for name, text in (("cmake", SHIM_CMAKE), ("ctest", SHIM_CTEST)):
            path = os.path.join(shims, name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        build = os.path.join(work, "build")
        env = dict(os.environ, PATH=shims + os.pathsep + os.environ.get("PATH", ""),
                   REAL_CMAKE=real_cmake, ZEL_BUILD_DIR=build,
                   ZEL_ROOT=os.path.join(work, "root"), ZEL_JOBS="1")
        for name in ("ZEL_BUILD_LOAD", "ZEL_TCP_PORT"):
            env.pop(name, None)

        done, calls, build_out = run_script(source, work, [os.path.join(source, "scripts/run")], env)
        run_steps = steps(build_out)
        if done.returncode != INSTALL_STOP or "--install" not in calls:
            print(done.stdout)
            print("scripts/run did not reach its install (exit %d)" % done.returncode)
            return 1
        if len(run_steps) != 1:
            print("scripts/run built %d times, not once (steps %s)" % (len(run_steps), run_steps))
            return 1
        for output in RUN_OUTPUTS:
            if not re.search(r"^\[\d+/\d+\] Linking CXX executable %s$" % re.escape(output), build_out, re.M):
                failures.append("scripts/run does not build %s" % output)

        full = subprocess.run(["ninja", "-C", build, "-n"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=300)
        full_steps = steps(full.stdout)
        if full.returncode != 0 or len(full_steps) != 1:
            print(full.stdout)
            print("no dry run of the full build")
            return 1
        print("scripts/run: %d build steps; a full build: %d" % (run_steps[0], full_steps[0]))
        if 3 * run_steps[0] > full_steps[0]:
            failures.append("scripts/run takes %d of a full build's %d steps, more than a third"
                            % (run_steps[0], full_steps[0]))

        done, calls, build_out = run_script(source, work, [os.path.join(source, "scripts/test"), "--quick"], env)
        test_steps = steps(build_out)
        if done.returncode != 0:
            print(done.stdout)
            failures.append("scripts/test --quick ended with %d" % done.returncode)
        elif test_steps != full_steps:
            failures.append("scripts/test --quick builds %s steps, not the full build's %d"
                            % (test_steps, full_steps[0]))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
