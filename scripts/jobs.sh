#!/usr/bin/env bash
# Prints how many compile jobs a build here should run: one per CPU the process may use, but no
# more than the memory holds (a sanitizer build's compiler takes up to about 1.5 GiB) and at
# most 32, so a large machine or a small container is not driven into swap or the OOM killer.
set -euo pipefail
cpus=$(nproc)
avail_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
by_memory=$((avail_kib / (1536 * 1024)))
jobs=$cpus
((by_memory > 0 && by_memory < jobs)) && jobs=$by_memory
((jobs > 32)) && jobs=32
((jobs < 1)) && jobs=1
echo "$jobs"
