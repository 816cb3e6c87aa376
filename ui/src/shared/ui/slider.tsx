import * as SliderPrimitive from "@radix-ui/react-slider";
import type { ComponentProps } from "react";
import { joinClasses } from "./join-classes";

export type SliderProps = ComponentProps<typeof SliderPrimitive.Root> & {
  "aria-label"?: string;
  "aria-valuetext"?: string;
};

export function Slider({
  className,
  value,
  defaultValue,
  min = 0,
  max = 100,
  "aria-label": ariaLabel,
  "aria-valuetext": ariaValueText,
  ...props
}: SliderProps) {
  // Without a value the slider spans the whole range with two thumbs.
  const values = value ?? defaultValue ?? [min, max];
  return (
    <SliderPrimitive.Root
      data-slot="slider"
      value={value}
      defaultValue={value === undefined ? values : undefined}
      min={min}
      max={max}
      className={joinClasses(
        "relative flex w-full touch-none items-center select-none data-[disabled]:opacity-50",
        className,
      )}
      {...props}
    >
      <SliderPrimitive.Track
        data-slot="slider-track"
        className="relative h-1.5 w-full grow overflow-hidden rounded-full bg-input"
      >
        <SliderPrimitive.Range data-slot="slider-range" className="absolute h-full bg-primary" />
      </SliderPrimitive.Track>
      {values.map((_, index) => (
        <SliderPrimitive.Thumb
          data-slot="slider-thumb"
          key={index}
          aria-label={ariaLabel}
          aria-valuetext={ariaValueText}
          className="block size-4 shrink-0 rounded-full border border-primary bg-white shadow-sm ring-ring/50 transition-[color,box-shadow] outline-none hover:ring-4 focus-visible:ring-4 data-[disabled]:pointer-events-none data-[disabled]:opacity-50"
        />
      ))}
    </SliderPrimitive.Root>
  );
}
