// A stand-in for the framework's System.ServiceProcess assembly, with only the members the
// samples call (see System.Management.cs). Never run.
namespace System.ServiceProcess {
    public class ServiceController {
        public ServiceController(string name) {}
        public void Stop() {}
        public static ServiceController[] GetServices() { return null; }
    }
}
