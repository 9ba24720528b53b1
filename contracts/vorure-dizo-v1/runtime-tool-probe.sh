set -eu
if command -v npx >/dev/null 2>&1; then echo "npx_available=true"; else echo "npx_available=false"; fi
if command -v python3 >/dev/null 2>&1 && python3 -c 'import playwright' >/dev/null 2>&1; then
  echo "python_playwright_available=true"
else
  echo "python_playwright_available=false"
fi
distro_id="unknown"
if [ -r /etc/os-release ]; then
  distro_id=$(. /etc/os-release; printf '%s' "${ID:-unknown}")
fi
case "$distro_id" in
  ""|*[!a-zA-Z0-9._-]*) distro_id="unknown" ;;
esac
echo "distro_id=$distro_id"
exit 0
