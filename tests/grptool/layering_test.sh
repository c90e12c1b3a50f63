#!/usr/bin/env bash
# grptool's layers, lowest first: text, picture, archive, commands, then
# main.cpp. A file of a layer includes grptool headers of its own layer and
# of those below it only, and every grptool header is named with its layer.
# Usage: layering_test.sh TOOLS_GRPTOOL_FOLDER
set -euo pipefail
cd "$1"

layers=(text picture archive commands)
status=0
for ((level = 0; level < ${#layers[@]}; ++level)); do
  layer=${layers[level]}
  allowed=" ${layers[*]:0:level+1} "
  while IFS= read -r line; do
    file=${line%%:*}
    used=$(sed -E 's|.*#include "grptool/([^/"]+)/.*|\1|' <<<"$line")
    if [[ $allowed != *" $used "* ]]; then
      echo "$file: $layer includes the higher layer $used: ${line#*:}"
      status=1
    fi
  done < <(grep -H '#include "grptool/[^/"]*/' "$layer"/*.h "$layer"/*.cpp || true)
done
# Headers named without their layer, in any file of grptool.
if grep -Hn '#include "grptool/[^/"]*"' -- */*.h */*.cpp *.cpp; then
  echo "grptool headers are named with their layer: \"grptool/LAYER/NAME.h\""
  status=1
fi
exit $status
