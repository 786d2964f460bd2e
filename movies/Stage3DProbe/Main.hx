import flash.display.Sprite;
import flash.display.Stage3D;
import flash.display.StageAlign;
import flash.display.StageScaleMode;
import flash.display3D.Context3D;
import flash.display3D.Context3DVertexBufferFormat;
import flash.display3D.IndexBuffer3D;
import flash.display3D.VertexBuffer3D;
import flash.events.ErrorEvent;
import flash.events.Event;
import flash.external.ExternalInterface;
import flash.utils.ByteArray;

/**
 * A simple Stage3D scene: the back buffer cleared to CLEAR (204, 51, 102) and one turning
 * triangle in the middle, presented every frame. Nothing 2D covers the stage, so whatever
 * shows outside the triangle is the Stage3D layer or, without one, the stage colour.
 * Reports go to the window as ExternalInterface.call("Stage3DProbe", what, detail, frames):
 *   "asked"   once the context is requested (detail: how many Stage3Ds the stage has);
 *   "created" on context3DCreate (detail: driverInfo);
 *   "error"   on the Stage3D's ErrorEvent (detail: its text).
 * It also tells its server "started" at the first frame presented and "frames?n=N" every
 * 60 frames, as the Swarm movie does, so the smoothness benchmark can play it.
 */
@:native("main")
class Main extends Sprite {
    static inline var R = 0.8;
    static inline var G = 0.2;
    static inline var B = 0.4;

    var stage3d:Stage3D;
    var context:Context3D;
    var vertices:VertexBuffer3D;
    var indices:IndexBuffer3D;
    var frames = 0;
    var angle = 0.0;

    public function new() {
        super();
        addEventListener(Event.ADDED_TO_STAGE, start);
    }

    function start(_) {
        stage.scaleMode = StageScaleMode.NO_SCALE;
        stage.align = StageAlign.TOP_LEFT;
        ExternalInterface.addCallback("frames", function():Int return frames);
        if (stage.stage3Ds == null || stage.stage3Ds.length == 0) {
            report("asked", "0");
            return;
        }
        stage3d = stage.stage3Ds[0];
        stage3d.addEventListener(Event.CONTEXT3D_CREATE, created);
        stage3d.addEventListener(ErrorEvent.ERROR, function(e:ErrorEvent) report("error", e.text));
        stage3d.requestContext3D();
        report("asked", Std.string(stage.stage3Ds.length));
    }

    function created(_) {
        context = stage3d.context3D;
        configure();
        stage.addEventListener(Event.RESIZE, function(_) configure());

        var program = context.createProgram();
        var vertex = agal(VERTEX);
        var fragment = agal(FRAGMENT);
        program.upload(vertex, fragment);
        context.setProgram(program);
        vertices = context.createVertexBuffer(3, 5);
        indices = context.createIndexBuffer(3);
        var order = new flash.Vector<UInt>();
        order.push(0);
        order.push(1);
        order.push(2);
        indices.uploadFromVector(order, 0, 3);
        context.setVertexBufferAt(0, vertices, 0, Context3DVertexBufferFormat.FLOAT_2);
        context.setVertexBufferAt(1, vertices, 2, Context3DVertexBufferFormat.FLOAT_3);
        report("created", context.driverInfo);
        addEventListener(Event.ENTER_FRAME, draw);
    }

    function configure() {
        context.configureBackBuffer(Std.int(Math.max(32, stage.stageWidth)), Std.int(Math.max(32, stage.stageHeight)), 0,
            false);
    }

    function draw(_) {
        angle += 0.05;
        var data = new flash.Vector<Float>();
        for (i in 0...3) {
            var a = angle + i * 2 * Math.PI / 3;
            data.push(0.3 * Math.cos(a));
            data.push(0.3 * Math.sin(a));
            // a yellow, a pale yellow and a white corner
            data.push(1);
            data.push(i == 1 ? 0.9 : 1);
            data.push(i == 0 ? 0 : 1);
        }
        vertices.uploadFromVector(data, 0, 3);
        context.clear(R, G, B, 1);
        context.drawTriangles(indices, 0, 1);
        context.present();
        if (frames % 60 == 0)
            tell(frames == 0 ? "started" : "frames?n=" + frames);
        frames++;
    }

    // AGAL byte code, written out: version 1, then one 24-byte line per instruction.
    static inline var VERTEX = "a001000000a100"
        + "00000000" + "00000f03" + "000000e400000000" + "0000000000000000" // mov op, va0
        + "00000000" + "00000f04" + "010000e400000000" + "0000000000000000"; // mov v0, va1
    static inline var FRAGMENT = "a001000000a101"
        + "00000000" + "00000f03" + "000000e404000000" + "0000000000000000"; // mov oc, v0

    // Not static: the class is renamed for the runtime (@:native), and a call to one of its
    // static functions would not find it.
    function agal(hex:String):ByteArray {
        var b = new ByteArray();
        var i = 0;
        while (i < hex.length) {
            b.writeByte(Std.parseInt("0x" + hex.substr(i, 2)));
            i += 2;
        }
        return b;
    }

    function report(what:String, detail:String) {
        ExternalInterface.call("Stage3DProbe", what, detail, frames);
    }

    function tell(what:String) {
        var loader = new flash.net.URLLoader();
        loader.addEventListener(flash.events.IOErrorEvent.IO_ERROR, function(_) {});
        loader.addEventListener(flash.events.SecurityErrorEvent.SECURITY_ERROR, function(_) {});
        try {
            loader.load(new flash.net.URLRequest(what));
        } catch (e:Dynamic) {}
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
