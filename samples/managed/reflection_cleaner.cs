// A cleaner that names every framework member it uses only as text and reaches it by
// reflection: the process list by name, Kill, File.Delete and a service's Stop. It targets a
// process, a file and a service that do not exist. Exit code 42 when every member resolved.
// Types outside mscorlib are named with their assemblies' full names, as the runtime needs to
// load them by name.
using System;
using System.IO;
using System.Reflection;

class ReflectionCleaner {
    static int Main() {
        int resolved = 0;
        Type process = Type.GetType(
            "System.Diagnostics.Process, System, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
        MethodInfo list = process.GetMethod("GetProcessesByName", new[] { typeof(string) });
        MethodInfo kill = process.GetMethod("Kill", Type.EmptyTypes);
        if (list != null && kill != null) {
            foreach (object p in (Array)list.Invoke(null, new object[] { "kelvarotha-no-such-process" })) {
                kill.Invoke(p, null);
            }
            resolved++;
        }
        Type file = Type.GetType("System.IO.File");
        MethodInfo delete = file.GetMethod("Delete", new[] { typeof(string) });
        if (delete != null) {
            delete.Invoke(null, new object[] { Path.Combine(Path.GetTempPath(), "kelvarotha-no-such-file.txt") });
            resolved++;
        }
        Type service = Type.GetType(
            "System.ServiceProcess.ServiceController, System.ServiceProcess, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b03f5f7f11d50a3a");
        if (service != null && service.GetMethod("Stop", Type.EmptyTypes) != null) {
            resolved++;
        }
        return resolved == 3 ? 42 : 1;
    }
}
