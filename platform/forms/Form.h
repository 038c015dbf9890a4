// SPDX-License-Identifier: MIT
#pragma once

#include "Control.h"
#include "Events.h"

// A top-level window built from the form resource named after its class in
// upper case (TForm1 reads TFORM1). Left, Top, Width and Height are its outer
// frame.
//
// NOTE: a form is built from its resource by AfterConstruction, once the
// most-derived class is constructed: only then can the reader reach that
// class's published fields and handlers. TApplication::CreateForm (and
// anything else that creates forms) calls it right after the constructor.
class TForm : public TControl {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(TColor Color READ Color WRITE SetColor)
    Q_PROPERTY(int ClientWidth READ ClientWidth WRITE SetClientWidth)
    Q_PROPERTY(int ClientHeight READ ClientHeight WRITE SetClientHeight)
    Q_PROPERTY(bool OldCreateOrder MEMBER oldCreateOrder_)
    Q_PROPERTY(int PixelsPerInch MEMBER pixelsPerInch_)
    Q_PROPERTY(int TextHeight MEMBER textHeight_)
    Q_PROPERTY(TNotifyEvent OnCreate READ onCreate WRITE setOnCreate)
    Q_PROPERTY(TCloseEvent OnClose READ onClose WRITE setOnClose)

  public:
    explicit TForm(TComponent* Owner);
    ~TForm() override;

    // Reads the form resource into this form, then fires OnCreate. Called once.
    virtual void AfterConstruction();

    QString Caption() const;
    void SetCaption(const QString& caption);
    TColor Color() const { return color_; }
    void SetColor(TColor color);
    int ClientWidth() const;
    void SetClientWidth(int value);
    int ClientHeight() const;
    void SetClientHeight(int value);
    void SetBounds(int left, int top, int width, int height) override;

    // Shows the form at its stored bounds while they fit the screen it opens
    // on; otherwise moved onto that screen's available area, shrunk to it
    // when larger.
    void Show();
    // Asks the form to close: posts the edits its datasets hold (one that
    // fails is shown and the form stays open), then fires OnClose with
    // Action preset to caHide. Closing the main form ends the application.
    void Close();

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

  protected:
    QRect bounds() const override;

  private:
    friend class TFormWindow;
    TNotifyEvent onCreate() const { return OnCreate; }
    void setOnCreate(const TNotifyEvent& handler) { OnCreate = handler; }
    TCloseEvent onClose() const { return OnClose; }
    void setOnClose(const TCloseEvent& handler) { OnClose = handler; }
    QSize frameExtra() const;
    void applyOuterSize();
    void fitToScreen();

    TColor color_ = clBtnFace;
    bool oldCreateOrder_ = false;
    int pixelsPerInch_ = 96;
    int textHeight_ = 13;
    QSize outerSize_;
    bool constructed_ = false;
};
