#!/bin/sh
# layers_test.sh LUMASIFT LUMASIFT_RESTORE: the restore tool links the
# restore part of the library alone (with the record it reads). Each name
# below must be defined in lumasift (so that the check can see it at all) and
# in no part of lumasift_restore, which must hold the inverse: no search,
# estimator, compressor (the library's measurements or the tools' script) or
# built-in codec.
set -eu
lumasift=$1
restore=$2
nm -C --defined-only "$lumasift" > /dev/null || { echo "nm cannot read $lumasift"; exit 1; }
defines() { nm -C --defined-only "$1" | grep -q -- "$2"; }
status=0
for name in 'lumasift::find_filters(' 'lumasift::engine::' 'lumasift::ComponentEstimator::' \
    'lumasift::make_script_compressor(' 'lumasift::MeasurementsApart::' 'lumasift::transform_rdls<' \
    'lumasift::codecs::encode('; do
  if ! defines "$lumasift" "$name"; then
    echo "lumasift defines no $name: the check would prove nothing"
    status=1
  elif defines "$restore" "$name"; then
    echo "lumasift_restore holds $name"
    status=1
  fi
done
if ! defines "$restore" 'lumasift::inverse('; then
  echo "lumasift_restore defines no lumasift::inverse("
  status=1
fi
[ $status -eq 0 ] && echo "lumasift_restore links no search, estimator, compressor or codec"
exit $status
