// Every primitive in its variants on the dark theme. "?dialog" opens the dialog, "?select" the
// select list, so each can be looked at on its own.
import type { CSSProperties, ReactNode } from "react";
import { Copy, Plus, Send, Trash2, X } from "lucide-react";
import { KbdCombo } from "../../src/shared/keys";
import {
  Badge,
  Button,
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
  DialogTrigger,
  ErrorAlert,
  Input,
  Label,
  Select,
  SelectContent,
  SelectItem,
  SelectTrigger,
  SelectValue,
  Slider,
  Tabs,
  TabsContent,
  TabsList,
  TabsTrigger,
  Textarea,
} from "../../src/shared/ui";
import { renderTestPage } from "./ready";

const params = new URLSearchParams(location.search);

function Row({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h2 className="text-xs text-muted-foreground">{title}</h2>
      <div className="flex flex-wrap items-center gap-2">{children}</div>
    </section>
  );
}

const variants = ["default", "outline", "secondary", "ghost", "destructive"] as const;

function Gallery() {
  return (
    <div className="flex max-w-[760px] flex-col gap-5 p-5">
      <Row title="Button: Varianten (Größe default)">
        {variants.map((v) => (
          <Button key={v} variant={v}>
            {v}
          </Button>
        ))}
        <Button disabled>disabled</Button>
        <Button aria-invalid="true" variant="outline">
          invalid
        </Button>
      </Row>
      <Row title="Button: Größen">
        <Button size="sm">Aktualisierung installieren</Button>
        <Button size="sm" variant="outline">
          <Plus /> Vorlage hinzufügen
        </Button>
        <Button size="xs" variant="ghost">
          <Copy /> Kopieren
        </Button>
        <Button size="icon-sm" className="size-7" aria-label="Senden">
          <Send />
        </Button>
        <Button size="icon-sm" variant="ghost" aria-label="Vorlage löschen">
          <Trash2 />
        </Button>
        <Button size="icon-xs" variant="ghost" aria-label="Schließen">
          <X />
        </Button>
      </Row>
      <Row title="Badge">
        <Badge>default</Badge>
        <Badge variant="secondary">Keychain</Badge>
        <Badge variant="outline">outline</Badge>
        <Badge variant="destructive">Nicht geschützt</Badge>
        <Badge className="bg-tint-success text-success">Geschützt</Badge>
      </Row>
      <Row title="Input, Label, Textarea">
        <div className="grid w-72 gap-2">
          <Label htmlFor="key">API-Schlüssel</Label>
          <Input id="key" type="password" placeholder="sk-…" />
          <Input aria-invalid="true" defaultValue="ungültig" />
        </div>
        <div className="grid w-72 gap-2">
          <Label htmlFor="instruction">Instruktion</Label>
          <Textarea id="instruction" rows={3} defaultValue="Beschreibe kurz, was auf dem Bildschirm zu sehen ist." />
        </div>
      </Row>
      <Row title="Slider">
        <div className="w-72">
          <Slider value={[75]} min={65} max={100} step={5} aria-label="Deckkraft" aria-valuetext="75 %" />
        </div>
        <div className="w-72">
          <Slider aria-label="Bereich" />
        </div>
      </Row>
      <Row title="Select">
        <Select defaultValue="low" defaultOpen={params.has("select")}>
          <SelectTrigger aria-label="Denkaufwand">
            <SelectValue />
          </SelectTrigger>
          <SelectContent>
            {["minimal", "low", "medium", "high"].map((v) => (
              <SelectItem key={v} value={v}>
                {v}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        <Select>
          <SelectTrigger size="sm">
            <SelectValue placeholder="Bitte wählen" />
          </SelectTrigger>
          <SelectContent>
            <SelectItem value="a">a</SelectItem>
          </SelectContent>
        </Select>
      </Row>
      <Row title="Tabs">
        <Tabs defaultValue="ai" className="w-96">
          <TabsList className="w-full">
            <TabsTrigger value="ai">KI</TabsTrigger>
            <TabsTrigger value="templates">Vorlagen</TabsTrigger>
            <TabsTrigger value="shortcuts">Kürzel</TabsTrigger>
            <TabsTrigger value="general">Allgemein</TabsTrigger>
          </TabsList>
          <TabsContent value="ai">Inhalt des Reiters KI</TabsContent>
        </Tabs>
      </Row>
      <Row title="ErrorAlert, Kbd">
        <ErrorAlert
          className="w-96"
          text="Speichern fehlgeschlagen: /home/nutzer/.config/varnex/settings.json-mit-einem-sehr-langen-wort-das-umbrechen-muss"
        />
        <KbdCombo keys={["Strg", "Umschalt", "Leertaste"]} />
      </Row>
      <Row title="Overlay-Fläche">
        <div
          id="hud"
          style={{ "--hud-alpha": "65%" } as CSSProperties}
          className="rounded-xl border border-hud-border bg-hud p-3 text-sm text-halo [--muted-foreground:var(--hud-muted)]"
        >
          Antwort <span className="text-muted-foreground">gedämpft</span> <code>code</code>
        </div>
        <div id="hud-default" className="rounded-md bg-hud px-2 py-1 text-xs">
          Auswahl 98 %
        </div>
      </Row>
      <Row title="Dialog">
      <Dialog defaultOpen={params.has("dialog")}>
        <DialogTrigger asChild>
          <Button variant="secondary" size="sm">
            Einstellungen
          </Button>
        </DialogTrigger>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>Änderungen verwerfen?</DialogTitle>
            <DialogDescription>
              Die nicht gespeicherten Änderungen gehen verloren. <a href="#more">Mehr</a>
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline">Abbrechen</Button>
            <Button variant="destructive">Verwerfen</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      </Row>
    </div>
  );
}

renderTestPage(<Gallery />);
