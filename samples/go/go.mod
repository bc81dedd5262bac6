module kelvarotha/samples

go 1.19
