// private-workload-packs
