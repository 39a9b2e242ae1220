# Sourced by the bench scripts: a scratch directory for the run ($work) with a HOME of its own,
# and the programs a script starts ($pids), all stopped and the directory removed at exit.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home
mkdir -p "$HOME"
