"""The steps of scripts/release.sh, one module each, in the order a run takes
them: options, run (the frame: lock, work folder, signals, tools, build,
move into place), secret, certificates, inputs, signatures, sign, stamps,
attach, toolchain. main.py runs them."""
