// runtime-driver-matrix
