# shellcheck shell=bash
# The private virtual X display (Xvfb) of scripts/run and the package test,
# sourced by both: start_virtual_display starts one and exports DISPLAY,
# stop_virtual_display stops it again (call it from the script's EXIT trap).

virtual_display_pid=""
virtual_display_dir=""

# start_virtual_display SIZE NAME: a screen of SIZE (e.g. 1280x1024) pixels
# at 24 bits; NAME prefixes the error message if Xvfb does not come up in
# 10 s. Sets and exports DISPLAY, unsets WAYLAND_DISPLAY.
start_virtual_display() {
  local size=$1 name=$2
  virtual_display_dir=$(mktemp -d)
  # Xvfb picks a free display number and writes it to descriptor 3 once it
  # accepts connections.
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
    3>"$virtual_display_dir/display" 2>"$virtual_display_dir/xvfb.log" &
  virtual_display_pid=$!
  for _ in $(seq 200); do
    [[ -s "$virtual_display_dir/display" ]] && break
    kill -0 "$virtual_display_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ ! -s "$virtual_display_dir/display" ]]; then
    echo "$name: Xvfb did not start:" >&2
    cat "$virtual_display_dir/xvfb.log" >&2
    return 1
  fi
  DISPLAY=":$(head -n1 "$virtual_display_dir/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
}

stop_virtual_display() {
  if [[ -n "$virtual_display_pid" ]]; then
    kill "$virtual_display_pid" 2>/dev/null || true
    wait "$virtual_display_pid" 2>/dev/null || true
    virtual_display_pid=""
  fi
  if [[ -n "$virtual_display_dir" ]]; then
    rm -rf "$virtual_display_dir"
    virtual_display_dir=""
  fi
}
